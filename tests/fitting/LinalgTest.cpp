// The dense linear-algebra kit: shapes, serial numbers, products, clamping and its fatal path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qelv/fitting/linalg/ClampToFloat.h"
#include "qelv/fitting/linalg/KitError.h"
#include "qelv/fitting/linalg/Matrix.h"
#include "qelv/fitting/linalg/Vector.h"

namespace qelv {
namespace {

// Builds a matrix from rows written out, e.g. {{1, 2}, {3, 4}}.
Matrix makeMatrix(const std::vector<std::vector<float>>& rows) {
    // The first row sets the column count, so the list must hold at least one row and no later row
    // may be longer than the first. The elements a shorter row leaves out stay zero.
    Matrix m(static_cast<std::int32_t>(rows.size()), static_cast<std::int32_t>(rows.front().size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Matrix indices start at 1 and the list's at 0, hence the + 1 on both: in {{1, 2}, {3,
        // 4}} the 3 at rows[1][0] lands in m(2, 1).
        for (std::size_t j = 0; j < rows[i].size(); ++j) m(static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(j + 1)) = rows[i][j];
    }
    return m;
}

// The vector counterpart of makeMatrix, with the same shift from 0-based to 1-based indices. An
// empty list asks for length 0 and gives an empty vector.
Vector makeVector(const std::vector<float>& values) {
    Vector v(static_cast<std::int32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v(static_cast<std::int32_t>(i + 1)) = values[i];
    return v;
}

// Reads the elements row by row through the 1-based accessor, so the spare float at the front of
// the block is left out. The shape is lost: a 2x2 and a 1x4 matrix can give the same list, which
// is why tests that care also check Rows() and Cols().
std::vector<float> elements(const Matrix& m) {
    std::vector<float> out;
    for (std::int32_t i = 1; i <= m.Rows(); ++i) {
        for (std::int32_t j = 1; j <= m.Cols(); ++j) out.push_back(m(i, j));
    }
    return out;
}

std::vector<float> elements(const Vector& v) {
    std::vector<float> out;
    for (std::int32_t i = 1; i <= v.Length(); ++i) out.push_back(v(i));
    return out;
}

// One non-positive dimension is enough to empty both: 0x5 must report 0 columns, not 5. Such a
// matrix owns no block at all, not even the spare float, yet it still counts as a constructed
// matrix.
TEST(MatrixShape, NonPositiveSizesGiveEmptyMatricesThatTakeASerial) {
    struct Case { const char* name; std::int32_t rows, cols; };
    for (const Case c : {Case{"0x5", 0, 5}, Case{"-1x2", -1, 2}, Case{"3x0", 3, 0}, Case{"0x0", 0, 0}}) {
        // The counter is shared by all matrices in the process and earlier tests have moved it, so
        // it is read just before the construction and the checks are relative to that value.
        const std::int32_t before = Matrix::SerialCounter();
        Matrix m(c.rows, c.cols);
        EXPECT_EQ(m.Rows(), 0) << c.name;
        EXPECT_EQ(m.Cols(), 0) << c.name;
        EXPECT_EQ(m.Size(), 0) << c.name;
        EXPECT_EQ(m.Block(), nullptr) << c.name;
        EXPECT_EQ(m.Serial(), before + 1) << c.name;
        EXPECT_EQ(Matrix::SerialCounter(), before + 1) << c.name;
    }
    const std::int32_t before = Matrix::SerialCounter();
    Matrix defaulted;
    EXPECT_EQ(defaulted.Serial(), before + 1);
    EXPECT_EQ(defaulted.Size(), 0);
}

TEST(VectorShape, NonPositiveLengthsGiveEmptyVectorsThatTakeASerial) {
    for (const std::int32_t n : {0, -3}) {
        const std::int32_t before = Vector::SerialCounter();
        Vector v(n);
        EXPECT_EQ(v.Length(), 0) << n;
        EXPECT_EQ(v.Data(), nullptr) << n;
        EXPECT_EQ(v.Serial(), before + 1) << n;
    }
    const std::int32_t before = Vector::SerialCounter();
    Vector defaulted;
    EXPECT_EQ(defaulted.Serial(), before + 1);
}

TEST(MatrixShape, ElementsSitInOneBlockAfterASpareFloat) {
    Matrix m(3, 4);
    // 3 * 4 elements plus the spare float at index 0 make 13.
    ASSERT_EQ(m.Size(), 13);
    for (std::int32_t k = 0; k < m.Size(); ++k) EXPECT_EQ(m.Block()[k], 0.0f) << "block index " << k;
    for (std::int32_t i = 1; i <= 3; ++i) {
        for (std::int32_t j = 1; j <= 4; ++j) {
            m(i, j) = static_cast<float>(10 * i + j);
            // Compares addresses, not values, to pin the layout: row i starts after (i - 1) * 4
            // elements, so m(1, 1) is at block index 1, m(2, 1) at 5 and m(3, 4) at 12, the last
            // of the 13.
            EXPECT_EQ(&m(i, j), m.Block() + (i - 1) * 4 + j) << i << "," << j;
        }
    }
}

TEST(MatrixSerial, CopyTakesANewSerialAndCopiesTheBlock) {
    const Matrix a = makeMatrix({{1, 2, 3}, {4, 5, 6}});
    const Matrix b(a);
    // Holds because no other matrix is constructed between a and b; a temporary Matrix added
    // between these lines would break the + 1.
    EXPECT_EQ(b.Serial(), a.Serial() + 1);
    EXPECT_EQ(b.Rows(), 2);
    EXPECT_EQ(b.Cols(), 3);
    EXPECT_EQ(elements(b), elements(a));
}

TEST(MatrixSerial, ResizeToTheSameShapeChangesNothing) {
    Matrix m = makeMatrix({{1, 2}, {3, 4}});
    const std::int32_t serial = m.Serial();
    const std::int32_t counter = Matrix::SerialCounter();
    // The keep flag is left at its default here, so a matching shape must leave the elements as
    // they are.
    m.Resize(2, 2);
    EXPECT_EQ(m.Serial(), serial);
    EXPECT_EQ(Matrix::SerialCounter(), counter);
    EXPECT_EQ(elements(m), (std::vector<float>{1, 2, 3, 4}));
    // With the keep flag false the same shape is zero-filled.
    m.Resize(2, 2, false);
    EXPECT_EQ(elements(m), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(m.Serial(), serial);
}

TEST(MatrixSerial, ResizeToAnotherShapeKeepsTheSerialAndTheCounter) {
    Matrix m(2, 2);
    const std::int32_t serial = m.Serial();
    const std::int32_t counter = Matrix::SerialCounter();
    // The shape differs, so the block has to be replaced: 4 * 3 elements and the spare float give
    // a size of 13. The object stays the same one, which is why neither its serial nor the counter
    // may move.
    m.Resize(4, 3, false);
    EXPECT_EQ(m.Rows(), 4);
    EXPECT_EQ(m.Cols(), 3);
    EXPECT_EQ(m.Size(), 13);
    EXPECT_EQ(m.Serial(), serial);
    EXPECT_EQ(Matrix::SerialCounter(), counter);
    EXPECT_EQ(elements(m), std::vector<float>(12, 0.0f));
    // A zero dimension empties an existing matrix just as it does in the constructor: the size
    // falls to 0, not to 1 for a lone spare float.
    m.Resize(0, 3);
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Serial(), serial);
    EXPECT_EQ(Matrix::SerialCounter(), counter);
}

TEST(MatrixSerial, AssignmentTakesTheShapeAndKeepsTheSerial) {
    const Matrix source = makeMatrix({{1, 2}, {3, 4}, {5, 6}});
    Matrix target(2, 2);
    const std::int32_t serial = target.Serial();
    const std::int32_t counter = Matrix::SerialCounter();
    // The target goes from 2x2 to 3x2, so the assignment has to change its shape as well as copy.
    // The counter is compared before the empty matrix below is built, since that construction
    // moves it.
    target = source;
    EXPECT_EQ(target.Rows(), 3);
    EXPECT_EQ(target.Cols(), 2);
    EXPECT_EQ(target.Serial(), serial);
    EXPECT_EQ(Matrix::SerialCounter(), counter);
    EXPECT_EQ(elements(target), elements(source));
    Matrix empty;
    // Assigning an empty matrix must drop the old 3x2 contents rather than leave them in place.
    target = empty;
    EXPECT_EQ(target.Size(), 0);
    EXPECT_EQ(target.Serial(), serial);
}

// The two shapes differ (1x3 and 2x1), so the test also shows that rows and columns travel with
// the storage. A serial belongs to the object and stays behind.
TEST(MatrixSerial, SwapExchangesStorageButNeverSerials) {
    Matrix a = makeMatrix({{1, 2, 3}});
    Matrix b = makeMatrix({{7}, {8}});
    const std::int32_t sa = a.Serial(), sb = b.Serial();
    Swap(a, b);
    EXPECT_EQ(a.Serial(), sa);
    EXPECT_EQ(b.Serial(), sb);
    EXPECT_EQ(a.Rows(), 2);
    EXPECT_EQ(a.Cols(), 1);
    EXPECT_EQ(elements(a), (std::vector<float>{7, 8}));
    EXPECT_EQ(elements(b), (std::vector<float>{1, 2, 3}));
}

TEST(VectorSerial, ResizeAssignmentCopyAndSwapFollowTheSerialRules) {
    Vector v = makeVector({1, 2, 3});
    const std::int32_t serial = v.Serial();
    const std::int32_t counter = Vector::SerialCounter();
    // Same length with the default keep flag: the values stay. The next call changes the length
    // with the flag false and must give five zeros.
    v.Resize(3);
    EXPECT_EQ(elements(v), (std::vector<float>{1, 2, 3}));
    v.Resize(5, false);
    EXPECT_EQ(elements(v), std::vector<float>(5, 0.0f));
    EXPECT_EQ(v.Serial(), serial);
    EXPECT_EQ(Vector::SerialCounter(), counter);

    const Vector source = makeVector({4, 5});
    v = source;
    EXPECT_EQ(elements(v), (std::vector<float>{4, 5}));
    EXPECT_EQ(v.Serial(), serial);

    const Vector copy(source);
    // The copy is the last vector constructed, so its serial equals the counter's current value,
    // whatever earlier tests did.
    EXPECT_EQ(copy.Serial(), Vector::SerialCounter());
    EXPECT_NE(copy.Serial(), source.Serial());
    EXPECT_EQ(elements(copy), elements(source));

    Vector w = makeVector({9});
    const std::int32_t sw = w.Serial();
    Swap(v, w);
    EXPECT_EQ(elements(v), (std::vector<float>{9}));
    EXPECT_EQ(elements(w), (std::vector<float>{4, 5}));
    EXPECT_EQ(v.Serial(), serial);
    EXPECT_EQ(w.Serial(), sw);
}

TEST(MatrixProduct, MultipliesRowsByColumns) {
    const Matrix a = makeMatrix({{1, 2, 3}, {4, 5, 6}});
    const Matrix b = makeMatrix({{7, 8}, {9, 10}, {11, 12}});
    const Matrix r = a * b;
    EXPECT_EQ(r.Rows(), 2);
    EXPECT_EQ(r.Cols(), 2);
    // The first element is 1*7 + 2*9 + 3*11 = 58 and the last is 4*8 + 5*10 + 6*12 = 154. Small
    // whole numbers are exact in float, so plain equality works.
    EXPECT_EQ(elements(r), (std::vector<float>{58, 64, 139, 154}));
}

// A product written straight into an operand would overwrite elements that later sums still read.
// The cases cover results that keep an operand's shape (3x2 times 2x2 stays 3x2) and results that
// change it (2x2 times 2x3 becomes 2x3).
TEST(MatrixProduct, DestinationMayBeAnOperand) {
    struct Case { const char* name; Matrix a; Matrix b; };
    const std::vector<Case> cases = {
        {"square B", makeMatrix({{1, 2}, {3, 4}, {5, 6}}), makeMatrix({{0.5f, -1}, {2, 3}})},
        {"non-square B", makeMatrix({{1, 2}, {3, 4}}), makeMatrix({{1, 0, 2}, {-1, 3, 1}})},
        {"square A and B", makeMatrix({{2, 1}, {1, 3}}), makeMatrix({{4, -2}, {0, 1}})},
    };
    for (const Case& c : cases) {
        // The reference result: its destination is neither operand, so aliasing plays no part in
        // it.
        Matrix fresh;
        Product(c.a, c.b, fresh);

        // The cases are const and shared by three checks, so each check works on its own copy of
        // the operand it overwrites.
        Matrix intoA(c.a);
        const std::int32_t serialA = intoA.Serial();
        Product(intoA, c.b, intoA);
        EXPECT_EQ(intoA.Rows(), fresh.Rows()) << c.name;
        EXPECT_EQ(intoA.Cols(), fresh.Cols()) << c.name;
        EXPECT_EQ(elements(intoA), elements(fresh)) << c.name << ": Product(A, B, A)";
        EXPECT_EQ(intoA.Serial(), serialA) << c.name;

        Matrix intoB(c.b);
        Product(c.a, intoB, intoB);
        EXPECT_EQ(elements(intoB), elements(fresh)) << c.name << ": Product(A, B, B)";

        Matrix timesEq(c.a);
        timesEq *= c.b;
        EXPECT_EQ(elements(timesEq), elements(fresh)) << c.name << ": A *= B";
    }
}

TEST(MatrixProduct, SquaringInPlace) {
    Matrix m = makeMatrix({{1, 2}, {3, 4}});
    const std::int32_t serial = m.Serial();
    // Both operands and the destination are one object. The first element is 1*1 + 2*3 = 7;
    // squaring again through *= gives 7*7 + 10*15 = 199.
    Product(m, m, m);
    EXPECT_EQ(elements(m), (std::vector<float>{7, 10, 15, 22}));
    m *= m;
    EXPECT_EQ(elements(m), (std::vector<float>{199, 290, 435, 634}));
    EXPECT_EQ(m.Serial(), serial);
}

TEST(MatrixVectorProduct, IntoAFreshVectorAndIntoItsOperand) {
    const Matrix square = makeMatrix({{1, 2}, {3, 4}});
    Vector v = makeVector({5, 6});
    const Vector fresh = square * v;
    EXPECT_EQ(elements(fresh), (std::vector<float>{17, 39}));
    const std::int32_t serial = v.Serial();
    // The second sum, 3*5 + 4*6 = 39, still needs the old 5 after the first result, 17, is known.
    Product(square, v, v);
    EXPECT_EQ(elements(v), (std::vector<float>{17, 39}));
    EXPECT_EQ(v.Serial(), serial);

    const Matrix wide = makeMatrix({{1, 0, 2}});
    Vector w = makeVector({1, 2, 3});
    // The destination also changes length: a 1x3 matrix turns the three-element operand into the
    // single value 1*1 + 0*2 + 2*3 = 7.
    Product(wide, w, w);
    EXPECT_EQ(elements(w), (std::vector<float>{7}));
}

TEST(MatrixTranspose, TwoByThreeBecomesThreeByTwoWithTheSameSerial) {
    Matrix m = makeMatrix({{1, 2, 3}, {4, 5, 6}});
    const std::int32_t serial = m.Serial();
    m.Transpose();
    EXPECT_EQ(m.Rows(), 3);
    EXPECT_EQ(m.Cols(), 2);
    // The element count stays 6, plus the spare float, although rows and columns trade places.
    EXPECT_EQ(m.Size(), 7);
    EXPECT_EQ(m.Serial(), serial);
    EXPECT_EQ(elements(m), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    // A square matrix keeps its shape when transposed, so this case checks the exchange of
    // elements on its own.
    Matrix square = makeMatrix({{1, 2}, {3, 4}});
    square.Transpose();
    EXPECT_EQ(elements(square), (std::vector<float>{1, 3, 2, 4}));
}

TEST(ClampToFloat, BoundsBothWaysAndNonNumbers) {
    // The bound lies slightly below the largest float, about 3.4028e38, as the last check of this
    // test confirms. NaN compares false with everything and has no sign to follow; it must come
    // out as the positive bound.
    const float bound = 3.4e38f;
    struct Case { const char* name; double in; float out; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{"above", 1e39, bound}, Case{"below", -1e39, -bound}, Case{"NaN", nan, bound},
                          Case{"+inf", inf, bound}, Case{"-inf", -inf, -bound}, Case{"inside", 1.5, 1.5f},
                          Case{"just inside", 3.0e38, 3.0e38f}, Case{"negative inside", -2.25, -2.25f}}) {
        EXPECT_EQ(ClampToFloat(c.in), c.out) << c.name;
    }
    EXPECT_LT(bound, std::numeric_limits<float>::max());
}

TEST(ClampToFloat, AppliesToEveryStoredProduct) {
    const float big = 3.0e38f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; float a1, a2; float expected; };
    // The product below is a1 + a2. Two values of 3.0e38 add up to 6.0e38, beyond the float range,
    // and inf - inf gives NaN, so both must be stored as a bound instead of inf or NaN.
    for (const Case& c : {Case{"sum above", big, big, 3.4e38f}, Case{"sum below", -big, -big, -3.4e38f},
                          Case{"NaN operand", nan, 1.0f, 3.4e38f}, Case{"inf - inf", inf, -inf, 3.4e38f}}) {
        const Matrix a = makeMatrix({{c.a1, c.a2}});
        // A column of ones turns the row times column product into the plain sum a1 + a2.
        const Matrix b = makeMatrix({{1}, {1}});
        EXPECT_EQ((a * b)(1, 1), c.expected) << c.name << " (matrix)";
        EXPECT_EQ((a * makeVector({1, 1}))(1), c.expected) << c.name << " (vector)";
        // The same sum through *=, with a square right-hand side: element (1, 1) is a1*1 + a2*1,
        // and the zeros elsewhere just fill up the shape.
        Matrix s = makeMatrix({{c.a1, c.a2}, {0, 0}});
        s *= makeMatrix({{1, 0}, {1, 0}});
        EXPECT_EQ(s(1, 1), c.expected) << c.name << " (*= square)";
    }
}

TEST(KitError, FormatsHeaderKindPlaceAndOperation) {
    EXPECT_EQ(FormatKitError(KitErrorClass::Matrix, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize"),
              "\n========>>> Matrix Error!!!!!!\n\nNo room in heap\n\nFunction: Initialize");
    // The position in this array is the numeric value of the KitErrorKind it belongs to, because
    // the loop casts k to the enum. The texts must therefore stay in the enumerators' order.
    const char* const kinds[] = {"\nIndex out of range\n", "\nNo room in heap\n", "\nCan't open FILE\n",
                                 "\nCan't close FILE\n", "\nCan't read FILE\n", "\nCan't write FILE\n",
                                 "\nDimension check failure\n", "\nOut of Scope\n", "\nFactorized Matrix\n",
                                 "\nFunction not implemented\n"};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(FormatKitError(KitErrorClass::Vector, static_cast<KitErrorKind>(k), KitErrorPlace::Constructor, "op"),
                  std::string("\n========>>> Vector error!!!!!!\n") + kinds[k] + "\nConstructor: op")
            << "kind " << k;
    }
    // The operation name must appear as it was passed: a "%s" in it is text, not a format
    // directive.
    EXPECT_EQ(FormatKitError(KitErrorClass::Matrix, KitErrorKind::OutOfScope, KitErrorPlace::Operator, "%s"),
              "\n========>>> Matrix Error!!!!!!\n\nOut of Scope\n\nOperator: %s");
}

}  // namespace
}  // namespace qelv
