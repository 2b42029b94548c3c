// Dense 1-based matrices: storage set-up, serial numbers, products and transposition.
#include "qelv/fitting/linalg/Matrix.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "qelv/fitting/linalg/ClampToFloat.h"
#include "qelv/fitting/linalg/KitError.h"

namespace qelv {

namespace {

// Serial counter of the Matrix class; 0 before the first matrix. One per thread: a
// conversion's matrices live and die on the thread that runs it, and serials are only
// compared between them (to tell an operand that is the target itself), so conversions
// on other threads never disturb the sequence. Counted in unsigned arithmetic so that a
// very long-lived thread wraps instead of overflowing.
thread_local std::uint32_t matrixCounter = 0;

std::int32_t nextMatrixSerial() { return static_cast<std::int32_t>(++matrixCounter); }
void giveBackMatrixSerial() { --matrixCounter; }

}  // namespace

std::int32_t Matrix::SerialCounter() { return static_cast<std::int32_t>(matrixCounter); }

Matrix::Matrix() { Initialize(0, 0); }

Matrix::Matrix(std::int32_t rows, std::int32_t cols) {
    Initialize(rows, cols);
    ZeroFill();
}

Matrix::Matrix(std::int32_t rows, std::int32_t cols, Uninitialized) { Initialize(rows, cols); }

Matrix::Matrix(const Matrix& other) {
    Initialize(other.rows_, other.cols_);
    if (size_ > 0) std::memcpy(block_.get(), other.block_.get(), sizeof(float) * static_cast<std::size_t>(size_));
}

Matrix& Matrix::operator=(const Matrix& other) {
    Resize(other.rows_, other.cols_);
    if (size_ > 0 && this != &other) {
        std::memcpy(block_.get(), other.block_.get(), sizeof(float) * static_cast<std::size_t>(size_));
    }
    return *this;
}

Matrix::~Matrix() = default;

void Matrix::Initialize(std::int32_t r, std::int32_t c) {
    serial_ = nextMatrixSerial();
    block_.reset();
    rowTable_.reset();
    if (r < 1 || c < 1) {
        rows_ = cols_ = size_ = 0;
        return;
    }
    // rows * cols + 1 must fit the 32-bit size field; a larger request can never be met.
    const std::int64_t size = static_cast<std::int64_t>(r) * c + 1;
    if (size > std::numeric_limits<std::int32_t>::max()) {
        ReportError(KitErrorClass::Matrix, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize");
    }
    rows_ = r;
    cols_ = c;
    size_ = static_cast<std::int32_t>(size);
    rowTable_.reset(new (std::nothrow) float*[static_cast<std::size_t>(r) + 1]);
    if (!rowTable_) {
        ReportError(KitErrorClass::Matrix, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize");
    }
    block_.reset(new (std::nothrow) float[static_cast<std::size_t>(size_)]);
    if (!block_) {
        ReportError(KitErrorClass::Matrix, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize");
    }
    // Row i starts cols floats after row i - 1, and row 1 at the block itself, so that
    // rowTable[i][j] with j from 1 lands on block index (i - 1) * cols + j.
    rowTable_[0] = block_.get();
    rowTable_[1] = block_.get();
    for (std::int32_t i = 2; i <= r; ++i) rowTable_[i] = rowTable_[i - 1] + c;
}

void Matrix::Reinitialize(std::int32_t r, std::int32_t c) {
    const std::int32_t kept = serial_;
    block_.reset();
    rowTable_.reset();
    Initialize(r, c);
    serial_ = kept;
    giveBackMatrixSerial();
}

void Matrix::ZeroFill() {
    if (size_ > 0) std::memset(block_.get(), 0, sizeof(float) * static_cast<std::size_t>(size_));
}

void Matrix::Resize(std::int32_t rows, std::int32_t cols) {
    if (rows == rows_ && cols == cols_) return;
    Reinitialize(rows, cols);
}

void Matrix::Resize(std::int32_t rows, std::int32_t cols, bool keep) {
    Resize(rows, cols);
    if (!keep) ZeroFill();
}

void Matrix::Transpose() {
    if (rows_ == cols_) {
        for (std::int32_t i = 1; i <= rows_; ++i) {
            for (std::int32_t j = i + 1; j <= cols_; ++j) std::swap(rowTable_[i][j], rowTable_[j][i]);
        }
        return;
    }
    Matrix transposed(cols_, rows_, Uninitialized{});
    for (std::int32_t i = 1; i <= rows_; ++i) {
        for (std::int32_t j = 1; j <= cols_; ++j) transposed(j, i) = rowTable_[i][j];
    }
    Swap(*this, transposed);
}

Matrix& Matrix::operator*=(const Matrix& b) {
    if (cols_ != b.rows_) {
        ReportError(KitErrorClass::Matrix, KitErrorKind::DimensionCheckFailure, KitErrorPlace::Operator, "*=");
    }
    if (b.serial_ == serial_) {
        Matrix square;
        Product(*this, *this, square);
        Swap(*this, square);
        return *this;
    }
    if (b.rows_ != b.cols_) {
        // The shape changes: the product needs storage of its own.
        Matrix result;
        Product(*this, b, result);
        Swap(*this, result);
        return *this;
    }
    // b square: each row is replaced by itself times b, through a copy of the row.
    std::vector<float> row(static_cast<std::size_t>(cols_) + 1);
    for (std::int32_t i = 1; i <= rows_; ++i) {
        for (std::int32_t k = 1; k <= cols_; ++k) row[k] = rowTable_[i][k];
        for (std::int32_t j = 1; j <= cols_; ++j) {
            double sum = 0.0;
            for (std::int32_t k = 1; k <= cols_; ++k) sum += static_cast<double>(row[k]) * static_cast<double>(b(k, j));
            rowTable_[i][j] = ClampToFloat(sum);
        }
    }
    return *this;
}

void Product(const Matrix& a, const Matrix& b, Matrix& r) {
    if (a.Cols() != b.Rows()) {
        ReportError(KitErrorClass::Matrix, KitErrorKind::DimensionCheckFailure, KitErrorPlace::Operator, "Product");
    }
    if (r.Serial() == a.Serial()) {
        r *= b;
        return;
    }
    if (r.Serial() == b.Serial()) {
        Matrix result;
        Product(a, r, result);
        Swap(r, result);
        return;
    }
    r.Resize(a.Rows(), b.Cols());
    const std::int32_t inner = a.Cols();
    for (std::int32_t i = 1; i <= a.Rows(); ++i) {
        for (std::int32_t j = 1; j <= b.Cols(); ++j) {
            double sum = 0.0;
            for (std::int32_t k = 1; k <= inner; ++k) sum += static_cast<double>(a(i, k)) * static_cast<double>(b(k, j));
            r(i, j) = ClampToFloat(sum);
        }
    }
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix result(a.Rows(), b.Cols(), Matrix::Uninitialized{});
    Product(a, b, result);
    // Handed back as a copy (which takes a serial of its own).
    return Matrix(result);
}

void Swap(Matrix& a, Matrix& b) {
    std::swap(a.rowTable_, b.rowTable_);
    std::swap(a.block_, b.block_);
    std::swap(a.rows_, b.rows_);
    std::swap(a.cols_, b.cols_);
    std::swap(a.size_, b.size_);
}

}  // namespace qelv
