// EV scale tables (32768 units per stop above black) and order statistics.
#pragma once

#include <cstdint>

// Views indexed by raw value relative to the given black level; null (with
// "Black level too large for processing") when black > 16384.
const int* get_raw2ev(int black);
const double* get_raw2ev_double(int black);
const int* get_ev2raw();

int kth_smallest_int(int* values, int n, int k);
int kth_smallest_short(int16_t* values, int n, int k);
int median5(int* values);
int median9(int* values);
int median25(int* values);
