// Dense 1-based matrices of 32-bit floats with a row table, for the least-squares fitting.
#pragma once

#include <cstdint>
#include <memory>

namespace qelv {

// Element (i, j), 1 <= i <= rows, 1 <= j <= cols, is rowTable[i][j]. The element block
// holds rows * cols + 1 floats; block index 0 (the spare element) belongs to no element,
// and whole-matrix copies and zero fills cover it too. A non-positive dimension gives
// an empty matrix (rows = cols = size = 0, no storage), which is not an error.
//
// Every object takes a serial number from its thread's counter when it is built; the
// products compare serials to notice that their destination is one of their operands.
// Resize and assignment keep the serial (and leave the counter unchanged); a copy takes
// a new one; Swap exchanges storage and dimensions but never serials.
class Matrix {
public:
    // Tag for result temporaries whose elements are left uninitialised.
    struct Uninitialized {};

    Matrix();
    Matrix(std::int32_t rows, std::int32_t cols);
    Matrix(std::int32_t rows, std::int32_t cols, Uninitialized);
    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other);
    ~Matrix();

    float& operator()(std::int32_t i, std::int32_t j) { return rowTable_[i][j]; }
    float operator()(std::int32_t i, std::int32_t j) const { return rowTable_[i][j]; }

    std::int32_t Rows() const { return rows_; }
    std::int32_t Cols() const { return cols_; }
    std::int32_t Size() const { return size_; }
    std::int32_t Serial() const { return serial_; }
    // The element block (index 0 is the spare element); null when empty.
    const float* Block() const { return block_.get(); }

    // Same dimensions: nothing happens. Otherwise the storage is set up again with
    // undefined contents.
    void Resize(std::int32_t rows, std::int32_t cols);
    // As above; with keep false the whole block is zero-filled afterwards, also when the
    // dimensions did not change.
    void Resize(std::int32_t rows, std::int32_t cols, bool keep);

    // Transposes in place; the serial stays.
    void Transpose();

    // Replaces this matrix by itself times b. Fails (process exit) unless cols == b.rows.
    Matrix& operator*=(const Matrix& b);

    // The value of this thread's counter (the serial the last matrix took).
    static std::int32_t SerialCounter();

    friend void Swap(Matrix& a, Matrix& b);

private:
    // Takes the next serial and sets up storage for r x c (empty when either is < 1).
    void Initialize(std::int32_t r, std::int32_t c);
    // Frees the storage and sets it up again for r x c, keeping this object's serial and
    // giving back the one the re-initialisation took.
    void Reinitialize(std::int32_t r, std::int32_t c);
    void ZeroFill();

    // Declared before the block so that the block is freed first, then the row table.
    std::unique_ptr<float*[]> rowTable_;
    std::int32_t rows_ = 0;
    std::int32_t cols_ = 0;
    std::int32_t size_ = 0;
    std::int32_t serial_ = 0;
    std::unique_ptr<float[]> block_;
};

// Stores a * b into r; r may be a or b. Fails (process exit) unless a.cols == b.rows.
void Product(const Matrix& a, const Matrix& b, Matrix& r);

// A new matrix a * b.
Matrix operator*(const Matrix& a, const Matrix& b);

// Exchanges row table, block, rows, cols and size; the serials stay where they were.
void Swap(Matrix& a, Matrix& b);

}  // namespace qelv
