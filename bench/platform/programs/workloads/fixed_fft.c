// A fixed-point transform, as signal-processing firmware runs one: a radix-2 FFT of 512 points on
// 32-bit samples with Q15 twiddles, made at start by rotating a Q30 unit vector, then the inverse
// with a halving shift at each stage, which must give the input back within a few steps.
#include "workload.h"

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 3600
#define EXPECTED 0x2d64ade1u

#define POINTS 512

static int16_t twiddle_re[POINTS / 2], twiddle_im[POINTS / 2];
static int32_t re[POINTS], im[POINTS], input[POINTS];

static void make_twiddles(void)
{
    // cos and sin of 2 pi / 512 in Q30.
    const int64_t c = 1073660973, s = 13176464;
    int64_t x = 1 << 30, y = 0;
    for (int k = 0; k < POINTS / 2; ++k) {
        twiddle_re[k] = (int16_t)((x + (1 << 14)) >> 15 > 32767 ? 32767 : (x + (1 << 14)) >> 15);
        twiddle_im[k] = (int16_t)(-((y + (1 << 14)) >> 15));
        const int64_t nx = (x * c - y * s) >> 30, ny = (x * s + y * c) >> 30;
        x = nx, y = ny;
    }
}

static void bit_reverse(void)
{
    for (int i = 0, j = 0; i < POINTS; ++i) {
        if (i < j) {
            int32_t t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
        int bit = POINTS >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
    }
}

// inverse: the conjugate twiddles, and each stage halves the values.
static void fft(int inverse)
{
    bit_reverse();
    for (int size = 2, step = POINTS / 2; size <= POINTS; size *= 2, step /= 2) {
        const int half = size / 2;
        for (int start = 0; start < POINTS; start += size)
            for (int k = 0; k < half; ++k) {
                const int32_t wr = twiddle_re[k * step], wi = inverse ? -twiddle_im[k * step] : twiddle_im[k * step];
                const int a = start + k, b = a + half;
                const int32_t tr = (int32_t)(((int64_t)re[b] * wr - (int64_t)im[b] * wi) >> 15);
                const int32_t ti = (int32_t)(((int64_t)re[b] * wi + (int64_t)im[b] * wr) >> 15);
                const int32_t ar = re[a], ai = im[a], shift = inverse;
                re[a] = (ar + tr) >> shift;
                im[a] = (ai + ti) >> shift;
                re[b] = (ar - tr) >> shift;
                im[b] = (ai - ti) >> shift;
            }
    }
}

int main(void)
{
    workload_start();
    make_twiddles();
    uint32_t seed = 1234567u, sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < POINTS; ++i)
            input[i] = (int32_t)(xorshift(&seed) % 32767u) - 16383;
        for (int i = 0; i < POINTS; ++i) {
            re[i] = input[i];
            im[i] = 0;
        }
        fft(0);
        for (int i = 0; i < POINTS; ++i)
            sum = fold(sum, (uint32_t)re[i] ^ (uint32_t)im[i] << 7);
        fft(1);
        for (int i = 0; i < POINTS; ++i) {
            const int32_t d = re[i] - input[i];
            if (d > 16 || d < -16)
                return workload_result("fixed_fft", 0, 1);
        }
    }
    return workload_result("fixed_fft", sum, EXPECTED);
}
