// A state machine over a table, as a protocol parser or a lexer is: text made of words, numbers,
// operators, strings and comments is read a character at a time, each character's class and the
// state giving the next state and an action from two tables; the tokens of each kind are counted
// and their lengths summed.
#include "workload.h"

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 1200
#define EXPECTED 0x84bc734cu

#define TEXT 16384

enum Class { kSpace, kLetter, kDigit, kOperator, kQuote, kHash, kNewline, kClasses };
enum State { kIdle, kWord, kNumber, kOp, kString, kComment, kStates };
enum Action { kNone, kBegin, kEmit, kEmitBegin };

static uint8_t classes[256];
static uint8_t next_state[kStates][kClasses];
static uint8_t action[kStates][kClasses];
static char text[TEXT];

static void set(int state, int cls, int next, int act)
{
    next_state[state][cls] = (uint8_t)next;
    action[state][cls] = (uint8_t)act;
}

static void make_tables(void)
{
    for (int c = 0; c < 256; ++c)
        classes[c] = kOperator;
    classes[' '] = classes['\t'] = kSpace;
    classes['\n'] = kNewline;
    classes['"'] = kQuote;
    classes['#'] = kHash;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = kLetter;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = kDigit;
    // From idle, a character starts the token of its class.
    const uint8_t starts[kClasses] = {kIdle, kWord, kNumber, kOp, kString, kComment, kIdle};
    for (int s = 0; s < kStates; ++s)
        for (int c = 0; c < kClasses; ++c)
            set(s, c, starts[c], s == kIdle ? (starts[c] == kIdle ? kNone : kBegin)
                                            : (starts[c] == kIdle ? kEmit : kEmitBegin));
    set(kWord, kLetter, kWord, kNone);
    set(kWord, kDigit, kWord, kNone);
    set(kNumber, kDigit, kNumber, kNone);
    set(kOp, kOperator, kOp, kNone);
    for (int c = 0; c < kClasses; ++c) {
        set(kString, c, kString, kNone);
        set(kComment, c, kComment, kNone);
    }
    set(kString, kQuote, kIdle, kEmit); // the closing quote is the string's
    set(kString, kNewline, kIdle, kEmit);
    set(kComment, kNewline, kIdle, kEmit);
}

static void make_text(uint32_t seed)
{
    static const char pieces[] = "abcdefghijklmnopqrstuvwxyz0123456789 +-*/=<>(){};,\"#\n\t";
    for (int i = 0; i < TEXT; ++i) {
        const uint32_t r = xorshift(&seed);
        // Mostly letters and spaces, as text is.
        text[i] = (r & 3) ? pieces[(r >> 8) % 26] : pieces[(r >> 8) % (sizeof pieces - 1)];
    }
}

static uint32_t counts[kStates], lengths[kStates];

static void scan(void)
{
    int state = kIdle, start = 0;
    for (int i = 0; i < TEXT; ++i) {
        const int cls = classes[(uint8_t)text[i]];
        const int act = action[state][cls];
        if (act == kEmit || act == kEmitBegin) {
            ++counts[state];
            lengths[state] += (uint32_t)(i - start);
        }
        if (act == kBegin || act == kEmitBegin)
            start = i;
        state = next_state[state][cls];
    }
    if (state != kIdle) {
        ++counts[state];
        lengths[state] += (uint32_t)(TEXT - start);
    }
}

int main(void)
{
    workload_start();
    make_tables();
    uint32_t sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        make_text(0x9E3779B9u + (uint32_t)round * 7919u);
        scan();
        for (int s = 0; s < kStates; ++s)
            sum = fold(sum, counts[s] ^ lengths[s] << 11);
    }
    return workload_result("state_machine", sum, EXPECTED);
}
