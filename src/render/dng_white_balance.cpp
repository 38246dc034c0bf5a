/*
 * Finds the gains that make a light of a given temperature look neutral, by predicting the
 * camera's response to that light and taking reciprocals. white_balance_multipliers joins the
 * camera matrix with srgb_to_xyz, passes the result through pseudoinverse twice and applies it to
 * the colour from illuminant_rgb. There is no error return: a temperature of 0 comes out as NaN,
 * which the caller has to handle.
 */
#include "render/dng_white_balance.h"

namespace {

const double srgb_to_xyz[3][3] = {
    {0.412453, 0.357580, 0.180423},
    {0.212671, 0.715160, 0.072169},
    {0.019334, 0.119193, 0.950227},
};

}  // namespace

void pseudoinverse(const double p[3][3], double q[3][3]) {
    // The left half starts as P^T P and the right half as the identity; elimination turns the
    // right half into the inverse of P^T P.
    double w[3][6];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 6; j++) w[i][j] = (j == i + 3) ? 1 : 0;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) w[i][j] += p[k][i] * p[k][j];
    }
    for (int i = 0; i < 3; i++) {
        // The pivot is saved because the loop overwrites w[i][i]. An invertible P keeps every
        // pivot positive in exact arithmetic, while a singular one leads to a division by zero.
        double pivot = w[i][i];
        for (int j = 0; j < 6; j++) w[i][j] /= pivot;
        for (int k = 0; k < 3; k++) {
            if (k == i) continue;
            double factor = w[k][i];
            for (int j = 0; j < 6; j++) w[k][j] -= w[i][j] * factor;
        }
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            q[i][j] = 0;
            // The indexes store the result transposed: q[i][j] is element [j][i] of the
            // least-squares inverse. A second call on that result undoes both the inversion and
            // the transposition.
            for (int k = 0; k < 3; k++) q[i][j] += w[j][k + 3] * p[i][k];
        }
}

void illuminant_rgb(double t, double rgb[3]) {
    double x;
    if (t <= 4000)
        x = 274750000 / (t * t * t) - 985980 / (t * t) + 1174.44 / t + 0.145986;
    else if (t <= 7000)
        x = -4607000000.0 / (t * t * t) + 2967800 / (t * t) + 99.11 / t + 0.244063;
    else
        x = -2006400000 / (t * t * t) + 1901800 / (t * t) + 247.48 / t + 0.23704;
    // One parabola gives y for all three fits of x. The next line scales the colour to a luminance
    // of 1.
    double y = 2.87 * x - 3 * x * x - 0.275;
    double big_x = x / y, big_y = 1, big_z = (1 - x - y) / y;
    double r = 3.24071 * big_x - 1.53726 * big_y - 0.498571 * big_z;
    double g = -0.969258 * big_x + 1.87599 * big_y + 0.0415557 * big_z;
    double b = 0.0556352 * big_x - 0.203996 * big_y + 1.05707 * big_z;
    // Starting from 0 ignores negative components when scaling; they stay negative in the result.
    double max = r > 0 ? r : 0;
    if (g > max) max = g;
    if (b > max) max = b;
    rgb[0] = r / max;
    rgb[1] = g / max;
    rgb[2] = b / max;
}

wb_multipliers white_balance_multipliers(const double matrix[9], double kelvin) {
    double a[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            a[i][j] = 0;
            for (int k = 0; k < 3; k++) a[i][j] += matrix[i * 3 + k] * srgb_to_xyz[k][j];
        }
    float pre_mul[3];
    for (int i = 0; i < 3; i++) {
        double sum = a[i][0] + a[i][1] + a[i][2];
        // Each row is scaled to sum to 1, so equal RGB gives equal camera values. pre_mul keeps
        // the factor, and the final loop divides it out again.
        for (int j = 0; j < 3; j++) a[i][j] /= sum;
        pre_mul[i] = static_cast<float>(1 / sum);
    }
    double b[3][3], m[3][3];
    pseudoinverse(a, b);
    // Rounding to float here means m matches a only to about float precision.
    for (auto& row : b)
        for (double& v : row) v = static_cast<float>(v);
    pseudoinverse(b, m);
    double rgb[3];
    illuminant_rgb(kelvin, rgb);
    double mul[3];
    for (int i = 0; i < 3; i++)
        mul[i] = 1 / ((1 / static_cast<double>(pre_mul[i])) * (m[i][0] * rgb[0] + m[i][1] * rgb[1] + m[i][2] * rgb[2]));
    // Only ratios to green matter: raw gains of 3, 1.5 and 2.25 become 2, 1 and 1.5.
    return wb_multipliers{mul[0] / mul[1], 1, mul[2] / mul[1]};
}
