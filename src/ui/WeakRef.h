#pragma once

#include <QObject>
#include <QPointer>

// A pointer to a data source or delegate the list does not own. When the
// target is also a QObject its destruction is noticed and get() answers
// nullptr from then on; any other target must outlive the list or be reset.
template<typename T> class WeakRef {
public:
    WeakRef() = default;

    void reset(T *target)
    {
        target_ = target;
        object_ = target ? dynamic_cast<QObject *>(target) : nullptr;
        isObject_ = object_ != nullptr;
    }
    T *get() const { return isObject_ && !object_ ? nullptr : target_; }

private:
    T *target_ = nullptr;
    QPointer<QObject> object_;
    bool isObject_ = false;
};
