// Floating-point work of a signal chain's shape: a polynomial approximation evaluated in registers
// for every sample (a libm routine's shape: fused multiply-adds, a conversion, no store), a FIR
// filter of 32 taps over the samples into a buffer, and a small matrix applied to the output,
// all in doubles with fused multiply-adds written as fma() (one rounding on every host), summed
// into a hash of their bits. Built with hardware floating point and without contraction, so that
// a build of this file for the host gives the same result.
#include "workload.h"

#include <math.h>
#include <string.h>

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 250
#define EXPECTED 0xed32f615u

#define SAMPLES 4096
#define TAPS 32
#define SIZE 8

static double samples[SAMPLES], filtered[SAMPLES], taps[TAPS], matrix[SIZE][SIZE];

// exp(x) for x in [-1, 1] by a degree-10 polynomial, Horner's rule.
static double approximate(double x)
{
    static const double c[] = {1.0 / 3628800, 1.0 / 362880, 1.0 / 40320, 1.0 / 5040, 1.0 / 720, 1.0 / 120,
                               1.0 / 24,      1.0 / 6,      0.5,          1.0,        1.0};
    double p = c[0];
    for (int k = 1; k < 11; ++k)
        p = fma(p, x, c[k]);
    return p;
}

static uint32_t mix(uint32_t h, double d)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    h ^= (uint32_t)u ^ (uint32_t)(u >> 32);
    return h * 16777619u;
}

int main(void)
{
    workload_start();
    uint32_t seed = 0x9e3779b9u, hash = 2166136261u;
    for (int k = 0; k < TAPS; ++k)
        taps[k] = (double)(TAPS - k) / (TAPS * (TAPS + 1) / 2);
    for (int i = 0; i < SIZE; ++i)
        for (int j = 0; j < SIZE; ++j)
            matrix[i][j] = (double)((i * 7 + j * 3) % 11) / 16.0 - 0.25;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < SAMPLES; ++i)
            samples[i] = approximate((double)(int32_t)(xorshift(&seed) % 2001 - 1000) / 1000.0);
        for (int i = 0; i < SAMPLES; ++i) {
            double acc = 0;
            for (int k = 0; k < TAPS && k <= i; ++k)
                acc = fma(taps[k], samples[i - k], acc);
            filtered[i] = acc;
        }
        for (int i = 0; i + SIZE <= SAMPLES; i += SIZE) {
            double out[SIZE];
            for (int r = 0; r < SIZE; ++r) {
                double acc = 0;
                for (int c = 0; c < SIZE; ++c)
                    acc = fma(matrix[r][c], filtered[i + c], acc);
                out[r] = acc;
            }
            for (int r = 0; r < SIZE; ++r)
                hash = mix(hash, out[r]);
        }
    }
    return workload_result("float_filter", hash, EXPECTED);
}
