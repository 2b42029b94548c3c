// The linear-algebra kit's fatal path: the exact report on stderr and exit status 1,
// watched from a forked child (POSIX only).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qelv/fitting/linalg/KitError.h"
#include "qelv/fitting/linalg/Matrix.h"
#include "qelv/fitting/linalg/Vector.h"
#include "support/ChildProcess.h"

namespace qelv {
namespace {

// The dimension failures end the process: each runs in a child whose stderr and exit
// status are compared exactly.
TEST(KitError, DimensionFailuresReportOnStderrAndExitWithStatusOne) {
    struct Case { const char* name; std::function<void()> body; std::string expected; };
    const std::vector<Case> cases = {
        {"matrix times vector",
         [] {
             const Matrix m(2, 3);
             const Vector v(2);
             const Vector w = m * v;
         },
         "\n========>>> Vector error!!!!!!\n\nDimension check failure\n\nOperator: *"},
        {"Product",
         [] {
             const Matrix a(2, 3), b(2, 3);
             Matrix r;
             Product(a, b, r);
         },
         "\n========>>> Matrix Error!!!!!!\n\nDimension check failure\n\nOperator: Product"},
        {"*=",
         [] {
             Matrix a(2, 3);
             a *= Matrix(2, 2);
         },
         "\n========>>> Matrix Error!!!!!!\n\nDimension check failure\n\nOperator: *="},
        {"allocation",
         [] { ReportError(KitErrorClass::Matrix, KitErrorKind::NoRoomInHeap, KitErrorPlace::Function, "Initialize"); },
         "\n========>>> Matrix Error!!!!!!\n\nNo room in heap\n\nFunction: Initialize"},
    };
    for (const Case& c : cases) {
        const test::ChildResult result = test::runInChild(c.body);
        EXPECT_TRUE(result.exited) << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.stderrText, c.expected) << c.name;
    }
}

TEST(KitErrorDeathTest, MatrixTimesShortVectorExitsWithStatusOne) {
    EXPECT_EXIT(
        {
            const Matrix m(2, 3);
            const Vector v(2);
            Vector w;
            Product(m, v, w);
        },
        ::testing::ExitedWithCode(1), "Vector error!!!!!!\n\nDimension check failure\n\nOperator: \\*$");
}

// A request whose element count overflows the 32-bit size can never be met: it is
// reported as exhausted memory instead of wrapping around.
TEST(KitError, OversizedMatrixIsReportedAsNoRoomInHeap) {
    const test::ChildResult result = test::runInChild([] { const Matrix m(70000, 70000); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stderrText, "\n========>>> Matrix Error!!!!!!\n\nNo room in heap\n\nFunction: Initialize");
}

}  // namespace
}  // namespace qelv
