// Directions as signed 2x2 permutation matrices, so combining them is a matrix product.
#include <array>

#include "port/framework/framework.h"

namespace {

using Matrix = std::array<int, 4>;  // row-major {a, b, c, d}

Matrix ToMatrix(int direction)
{
    const int x = (direction & DIR_MIRRORLEFTRIGHT) ? -1 : 1;
    const int y = (direction & DIR_MIRRORUPDOWN) ? -1 : 1;
    if (direction & DIR_SWAPXY)
        return {0, y, x, 0};
    return {x, 0, 0, y};
}

int FromMatrix(const Matrix& m)
{
    if (m[1] == 0)
        return (m[0] < 0 ? DIR_MIRRORLEFTRIGHT : 0) | (m[3] < 0 ? DIR_MIRRORUPDOWN : 0);
    return DIR_SWAPXY | (m[2] < 0 ? DIR_MIRRORLEFTRIGHT : 0) | (m[1] < 0 ? DIR_MIRRORUPDOWN : 0);
}

Matrix Multiply(const Matrix& p, const Matrix& q)
{
    return {p[0] * q[0] + p[1] * q[2], p[0] * q[1] + p[1] * q[3],
            p[2] * q[0] + p[3] * q[2], p[2] * q[1] + p[3] * q[3]};
}

}  // namespace

int CombineDir(int outer, int middle, int inner)
{
    return FromMatrix(Multiply(ToMatrix(outer), Multiply(ToMatrix(middle), ToMatrix(inner))));
}
