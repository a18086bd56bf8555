// A bytecode interpreter's dispatch loop, as a scripting engine's: a stack machine whose operand
// stack, call frames and variables are in memory, running a program that counts primes by trial
// division and sums a recurrence through calls.
#include "workload.h"

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 80
#define EXPECTED 0xd9379015u

enum { PUSH, LOAD, STORE, ADD, SUB, MUL, MOD, LT, EQ, JZ, JMP, DUP, DROP, CALL, RET, ARG, HALT };

static int32_t stack[256];
static int32_t vars[16];
struct Frame
{
    int32_t ret;
    int32_t base;
};
static struct Frame frames[64];

static int32_t run(const int32_t* code, int32_t start)
{
    int32_t pc = start, sp = 0, fp = 0;
    for (;;) {
        const int32_t op = code[pc++];
        switch (op) {
        case PUSH: stack[sp++] = code[pc++]; break;
        case LOAD: stack[sp++] = vars[code[pc++]]; break;
        case STORE: vars[code[pc++]] = stack[--sp]; break;
        case ADD: --sp; stack[sp - 1] = (int32_t)((uint32_t)stack[sp - 1] + (uint32_t)stack[sp]); break;
        case SUB: --sp; stack[sp - 1] = (int32_t)((uint32_t)stack[sp - 1] - (uint32_t)stack[sp]); break;
        case MUL: --sp; stack[sp - 1] = (int32_t)((uint32_t)stack[sp - 1] * (uint32_t)stack[sp]); break;
        case MOD: --sp; stack[sp - 1] = stack[sp] ? stack[sp - 1] % stack[sp] : 0; break;
        case LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
        case EQ: --sp; stack[sp - 1] = stack[sp - 1] == stack[sp]; break;
        case JZ: {
            const int32_t target = code[pc++];
            if (!stack[--sp])
                pc = target;
            break;
        }
        case JMP: pc = code[pc]; break;
        case DUP: stack[sp] = stack[sp - 1]; ++sp; break;
        case DROP: --sp; break;
        case CALL: // the argument is on the stack
            frames[fp].ret = pc + 1;
            frames[fp].base = sp - 1;
            ++fp;
            pc = code[pc];
            break;
        case ARG: stack[sp++] = stack[frames[fp - 1].base]; break;
        case RET: { // the result replaces the argument
            const int32_t result = stack[--sp];
            --fp;
            sp = frames[fp].base;
            stack[sp++] = result;
            pc = frames[fp].ret;
            break;
        }
        case HALT: return sp ? stack[sp - 1] : 0;
        default: return -1;
        }
    }
}

// vars: 0 n, 1 d, 2 primes, 3 limit, 4 sum, 5 i
// The program, assembled at start so that its jumps find their targets.
static int32_t code[256];
static int32_t here;
static void emit(int32_t v) { code[here++] = v; }

static int32_t assemble(void)
{
    here = 0;
    // f(x) = x < 2 ? x : (f(x - 1) * 3 + x) mod 10007, a call per level down to 1.
    const int32_t f = here;
    emit(ARG), emit(PUSH), emit(2), emit(LT);
    const int32_t recurse = here + 1;
    emit(JZ), emit(0);
    emit(ARG), emit(RET);
    code[recurse] = here;
    emit(ARG), emit(PUSH), emit(1), emit(SUB), emit(CALL), emit(f);
    emit(PUSH), emit(3), emit(MUL), emit(ARG), emit(ADD), emit(PUSH), emit(10007), emit(MOD), emit(RET);
    // main: primes below vars[3]
    const int32_t start = here;
    emit(PUSH), emit(2), emit(STORE), emit(0), emit(PUSH), emit(0), emit(STORE), emit(2);
    const int32_t outer = here;
    emit(LOAD), emit(0), emit(LOAD), emit(3), emit(LT), emit(JZ);
    const int32_t outerExit = here;
    emit(0);
    emit(PUSH), emit(2), emit(STORE), emit(1);
    const int32_t inner = here;
    emit(LOAD), emit(1), emit(LOAD), emit(1), emit(MUL), emit(LOAD), emit(0), emit(PUSH), emit(1), emit(ADD), emit(LT);
    emit(JZ);
    const int32_t isPrime = here;
    emit(0);
    emit(LOAD), emit(0), emit(LOAD), emit(1), emit(MOD), emit(JZ);
    const int32_t notPrime = here;
    emit(0);
    emit(LOAD), emit(1), emit(PUSH), emit(1), emit(ADD), emit(STORE), emit(1), emit(JMP), emit(inner);
    code[isPrime] = here;
    emit(LOAD), emit(2), emit(PUSH), emit(1), emit(ADD), emit(STORE), emit(2);
    code[notPrime] = here;
    emit(LOAD), emit(0), emit(PUSH), emit(1), emit(ADD), emit(STORE), emit(0), emit(JMP), emit(outer);
    code[outerExit] = here;
    // sum of f(i) for i below 48
    emit(PUSH), emit(0), emit(STORE), emit(4), emit(PUSH), emit(0), emit(STORE), emit(5);
    const int32_t sumLoop = here;
    emit(LOAD), emit(5), emit(PUSH), emit(48), emit(LT), emit(JZ);
    const int32_t sumExit = here;
    emit(0);
    emit(LOAD), emit(5), emit(CALL), emit(f), emit(LOAD), emit(4), emit(ADD), emit(STORE), emit(4);
    emit(LOAD), emit(5), emit(PUSH), emit(1), emit(ADD), emit(STORE), emit(5), emit(JMP), emit(sumLoop);
    code[sumExit] = here;
    emit(LOAD), emit(2), emit(PUSH), emit(65536), emit(MUL), emit(LOAD), emit(4), emit(ADD), emit(HALT);
    return start;
}

int main(void)
{
    workload_start();
    const int32_t start = assemble();
    // The primes below 100 are 25.
    vars[3] = 100;
    run(code, start);
    if (vars[2] != 25)
        return workload_result("bytecode", 0, 1);
    uint32_t sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        vars[3] = 3000 + (round & 7);
        sum = fold(sum, (uint32_t)run(code, start));
    }
    return workload_result("bytecode", sum, EXPECTED);
}
