// White balance of the DNG header: the camera multipliers for a colour
// temperature, from the camera's D65 colour matrix.
#pragma once

struct wb_multipliers {
    double r, g, b;  // g is 1
};

// matrix: 3 x 3 row-major colour matrix (camera from XYZ), as doubles.
wb_multipliers white_balance_multipliers(const double matrix[9], double kelvin);

// Least-squares inverse (P^T P)^-1 P^T of a 3 x 3 matrix, by elimination
// without pivoting.
void pseudoinverse(const double p[3][3], double q[3][3]);

// Linear sRGB of a black body (daylight locus) at the temperature, scaled so
// the largest positive component is 1.
void illuminant_rgb(double kelvin, double rgb[3]);
