// Dense 1-based vectors of 32-bit floats and the matrix-times-vector product.
#pragma once

#include <cstdint>
#include <memory>

namespace qelv {

class Matrix;

// Element i, 1 <= i <= length, is data[i]; data[0] is a spare float that belongs to no
// element (whole-vector copies and zero fills cover length + 1 floats). A non-positive
// length gives an empty vector without storage. Serial numbers follow the same rules
// as Matrix, from a counter of their own.
class Vector {
public:
    struct Uninitialized {};

    Vector();
    explicit Vector(std::int32_t length);
    Vector(std::int32_t length, Uninitialized);
    Vector(const Vector& other);
    Vector& operator=(const Vector& other);
    ~Vector();

    float& operator()(std::int32_t i) { return data_[i]; }
    float operator()(std::int32_t i) const { return data_[i]; }

    std::int32_t Length() const { return length_; }
    std::int32_t Serial() const { return serial_; }
    // The block of length + 1 floats (index 0 spare); null when empty.
    const float* Data() const { return data_.get(); }

    // Same length: nothing happens; otherwise set up again, contents undefined.
    void Resize(std::int32_t length);
    // With keep false the whole block is zero-filled afterwards.
    void Resize(std::int32_t length, bool keep);

    static std::int32_t SerialCounter();

    friend void Swap(Vector& a, Vector& b);

private:
    void Initialize(std::int32_t n);
    void Reinitialize(std::int32_t n);
    void ZeroFill();

    std::unique_ptr<float[]> data_;
    std::int32_t length_ = 0;
    std::int32_t serial_ = 0;
};

// Stores m * v into w; w may be v. Fails (process exit) unless m.cols == v.length.
void Product(const Matrix& m, const Vector& v, Vector& w);

// A new vector m * v.
Vector operator*(const Matrix& m, const Vector& v);

// Exchanges block and length; the serials stay where they were.
void Swap(Vector& a, Vector& b);

}  // namespace qelv
