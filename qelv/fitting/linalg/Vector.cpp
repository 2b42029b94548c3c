// Dense 1-based vectors: storage set-up, serial numbers and the matrix-times-vector product.
#include "qelv/fitting/linalg/Vector.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "qelv/fitting/linalg/ClampToFloat.h"
#include "qelv/fitting/linalg/KitError.h"
#include "qelv/fitting/linalg/Matrix.h"

namespace qelv {

namespace {

// Serial counter of the Vector class, one per thread (see the matrix counter).
thread_local std::uint32_t vectorCounter = 0;

// The counter goes up before it is read, so a thread's first vector gets serial 1.
std::int32_t nextVectorSerial() { return static_cast<std::int32_t>(++vectorCounter); }
void giveBackVectorSerial() { --vectorCounter; }

}  // namespace

std::int32_t Vector::SerialCounter() { return static_cast<std::int32_t>(vectorCounter); }

Vector::Vector() { Initialize(0); }

Vector::Vector(std::int32_t length) {
    Initialize(length);
    ZeroFill();
}

Vector::Vector(std::int32_t length, Uninitialized) { Initialize(length); }

Vector::Vector(const Vector& other) {
    Initialize(other.length_);
    if (length_ > 0) std::memcpy(data_.get(), other.data_.get(), sizeof(float) * (static_cast<std::size_t>(length_) + 1));
}

// Keeps this vector's serial, because Resize goes through Reinitialize. On self-assignment the
// lengths match, so the block stays, and the test below skips a memcpy whose source and target
// would be the same memory.
Vector& Vector::operator=(const Vector& other) {
    Resize(other.length_);
    if (length_ > 0 && this != &other) {
        std::memcpy(data_.get(), other.data_.get(), sizeof(float) * (static_cast<std::size_t>(length_) + 1));
    }
    return *this;
}

Vector::~Vector() = default;

// Takes a new serial even for an empty vector. For n = 3 it asks for 4 floats and leaves them
// unset; callers that need zeros run ZeroFill afterwards.
void Vector::Initialize(std::int32_t n) {
    serial_ = nextVectorSerial();
    data_.reset();
    length_ = 0;
    if (n < 1) return;
    // length + 1 floats must stay addressable by a 32-bit index.
    if (n == std::numeric_limits<std::int32_t>::max()) {
        ReportError(KitErrorClass::Vector, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize");
    }
    length_ = n;
    data_.reset(new (std::nothrow) float[static_cast<std::size_t>(n) + 1]);
    if (!data_) ReportError(KitErrorClass::Vector, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize");
}

void Vector::Reinitialize(std::int32_t n) {
    const std::int32_t kept = serial_;
    data_.reset();
    Initialize(n);
    serial_ = kept;
    // Initialize has moved the counter on, so it goes back one step. With the counter at 7 and
    // this serial 3, Initialize makes both 8, and they end as 7 and 3 again.
    giveBackVectorSerial();
}

void Vector::ZeroFill() {
    if (length_ > 0) std::memset(data_.get(), 0, sizeof(float) * (static_cast<std::size_t>(length_) + 1));
}

void Vector::Resize(std::int32_t length) {
    if (length == length_) return;
    Reinitialize(length);
}

void Vector::Resize(std::int32_t length, bool keep) {
    Resize(length);
    if (!keep) ZeroFill();
}

void Product(const Matrix& m, const Vector& v, Vector& w) {
    if (m.Cols() != v.Length()) {
        ReportError(KitErrorClass::Vector, KitErrorKind::DimensionCheckFailure, KitErrorPlace::Operator, "*");
    }
    // Resizing w could free the block v still needs, and writing w(i) would change the input of
    // later rows. The product therefore goes into a temporary, and Swap gives w that block under
    // its old serial.
    if (w.Serial() == v.Serial()) {
        Vector result;
        Product(m, v, result);
        Swap(w, result);
        return;
    }
    w.Resize(m.Rows());
    for (std::int32_t i = 1; i <= m.Rows(); ++i) {
        // The terms add up in double and are narrowed once per element, by ClampToFloat.
        double sum = 0.0;
        for (std::int32_t k = 1; k <= v.Length(); ++k) sum += static_cast<double>(m(i, k)) * static_cast<double>(v(k));
        w(i) = ClampToFloat(sum);
    }
}

// Takes two serials, one for result and one for the copy that is returned.
Vector operator*(const Matrix& m, const Vector& v) {
    Vector result(m.Rows(), Vector::Uninitialized{});
    Product(m, v, result);
    return Vector(result);
}

void Swap(Vector& a, Vector& b) {
    std::swap(a.data_, b.data_);
    std::swap(a.length_, b.length_);
}

}  // namespace qelv
