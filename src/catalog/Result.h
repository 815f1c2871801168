#pragma once

#include <QString>

#include <utility>
#include <variant>

// What went wrong, in words a developer can read in the console.
struct Failure {
    QString description;
};

// Outcome of an operation: success with a value, or failure with a reason.
template<typename T> class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(QString description)
    {
        return Result(std::in_place_index<1>, Failure{std::move(description)});
    }

    bool isSuccess() const { return state_.index() == 0; }
    bool isFailure() const { return state_.index() == 1; }
    explicit operator bool() const { return isSuccess(); }

    // Only valid for a success.
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }

    // Empty for a success.
    QString error() const { return isFailure() ? std::get<1>(state_).description : QString(); }

private:
    template<std::size_t I, typename V>
    Result(std::in_place_index_t<I> tag, V &&v)
        : state_(tag, std::forward<V>(v))
    {
    }

    std::variant<T, Failure> state_;
};
