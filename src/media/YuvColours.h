#pragma once

// How a picture's YUV samples turn into RGB: the matrix and the range its
// stream declares. Read from the caps in one place (VideoFrame) and handed
// as is to whichever converter draws the frame.
struct YuvColours {
    enum class Matrix { BT601, BT709, BT2020 };
    Matrix matrix = Matrix::BT601;
    bool fullRange = false;

    // The luma weights of red and blue, which define the matrix.
    double kr() const { return matrix == Matrix::BT709 ? 0.2126 : matrix == Matrix::BT2020 ? 0.2627 : 0.299; }
    double kb() const { return matrix == Matrix::BT709 ? 0.0722 : matrix == Matrix::BT2020 ? 0.0593 : 0.114; }
    bool operator==(const YuvColours &) const = default;
};
