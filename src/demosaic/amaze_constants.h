// The constants of the demosaic. Values are on the mosaic / 65535 scale.
#pragma once

namespace amaze {

constexpr float eps = 1e-5f;          // added to denominators and weights
constexpr float eps2 = 1e-10f;        // added to variances
constexpr float ratio_limit = 0.75f;  // a colour ratio r is used only when |1 - r| < ratio_limit
constexpr float nyq_factor = 0.5f;    // weight of the gradient term in the Nyquist test
constexpr float clip_level = 1.0f;    // estimates above it are limited
constexpr float highlight_level = 0.8f;  // above it the Hamilton-Adams estimates are used

// Gaussian on the 5 x 5 quincunx, sigma 1.2: centre, diagonal, axial 2, diagonal 2.
constexpr float wq_odd[4] = {0.14659728f, 0.10359272f, 0.07320362f, 0.03655436f};
// Gaussian on the 5 x 5 square, sigma 1.2, by distance from the centre.
constexpr float wq_grad[6] = {0.07384412f, 0.06207512f, 0.05218182f, 0.03687419f, 0.03099732f, 0.01841319f};
// Gaussian on the alternate 5 x 5 quincunx, sigma 1.5.
constexpr float wq_even[2] = {0.13719495f, 0.05640253f};
// Quincunx weights of the Nyquist refinement.
constexpr float wq_nyq[4] = {0.169917f, 0.108947f, 0.069855f, 0.0287182f};
// Taps of the diagonal colour-difference interpolation.
constexpr float chroma_near = 1.325f, chroma_far = 0.175f, chroma_side = 0.075f;

// Tiles: 160 x 160 with a 16-pixel margin, so origins step by 128.
constexpr int tile_size = 160;
constexpr int tile_margin = 16;
constexpr int tile_step = tile_size - 2 * tile_margin;

// Neighbour offsets in a tile: rows down (V), down-right (M), up-right (P).
constexpr int V1 = tile_size, V2 = 2 * V1, V3 = 3 * V1;
constexpr int M1 = tile_size + 1, M2 = 2 * M1, M3 = 3 * M1;
constexpr int P1 = -tile_size + 1, P2 = 2 * P1, P3 = 3 * P1;

}  // namespace amaze
