// malloc-heavy code, as a program keeping a dictionary is: a binary search tree of nodes and
// key strings of their own lengths, each from malloc, built from random keys, half of it deleted
// and replaced, walked in order, then freed whole; the C library's allocator serves it all.
#include <stdlib.h>
#include <string.h>

#include "workload.h"

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 400
#define EXPECTED 0x272f835fu

#define KEYS 600

struct Node
{
    struct Node* left;
    struct Node* right;
    char* key;
    uint32_t value;
};

static char* make_key(uint32_t* seed)
{
    const size_t length = 4 + xorshift(seed) % 29;
    char* key = malloc(length + 1);
    if (!key)
        return 0;
    for (size_t i = 0; i < length; ++i)
        key[i] = (char)('a' + xorshift(seed) % 26);
    key[length] = 0;
    return key;
}

static struct Node* insert(struct Node* root, char* key, uint32_t value, int* failed)
{
    struct Node** at = &root;
    while (*at) {
        const int order = strcmp(key, (*at)->key);
        if (order == 0) { // the key is there already: the new one goes
            (*at)->value += value;
            free(key);
            return root;
        }
        at = order < 0 ? &(*at)->left : &(*at)->right;
    }
    struct Node* n = malloc(sizeof *n);
    if (!n) {
        *failed = 1;
        free(key);
        return root;
    }
    n->left = n->right = 0;
    n->key = key;
    n->value = value;
    *at = n;
    return root;
}

// The node holding the key least in order at or after key's place goes; false where none.
static struct Node* remove_at_or_after(struct Node* root, const char* key, uint32_t* removed)
{
    struct Node **at = &root, **best = 0;
    while (*at) {
        if (strcmp(key, (*at)->key) <= 0) {
            best = at;
            at = &(*at)->left;
        } else {
            at = &(*at)->right;
        }
    }
    if (!best)
        return root;
    struct Node* n = *best;
    *removed = fold(*removed, n->value);
    if (!n->left || !n->right) {
        *best = n->left ? n->left : n->right;
    } else {
        struct Node** least = &n->right;
        while ((*least)->left)
            least = &(*least)->left;
        struct Node* m = *least;
        *least = m->right;
        m->left = n->left;
        m->right = n->right;
        *best = m;
    }
    free(n->key);
    free(n);
    return root;
}

static uint32_t walk(const struct Node* n, uint32_t sum)
{
    while (n) {
        sum = walk(n->left, sum);
        sum = fold(sum, n->value ^ (uint32_t)strlen(n->key) << 24 ^ (uint32_t)(uint8_t)n->key[0] << 16);
        n = n->right;
    }
    return sum;
}

static void free_tree(struct Node* n)
{
    while (n) {
        free_tree(n->left);
        struct Node* right = n->right;
        free(n->key);
        free(n);
        n = right;
    }
}

int main(void)
{
    workload_start();
    uint32_t seed = 2654435761u, sum = 0;
    int failed = 0;
    for (int round = 0; round < ROUNDS && !failed; ++round) {
        struct Node* root = 0;
        for (int i = 0; i < KEYS && !failed; ++i) {
            char* key = make_key(&seed);
            if (!key)
                failed = 1;
            else
                root = insert(root, key, (uint32_t)i, &failed);
        }
        for (int i = 0; i < KEYS / 2 && !failed; ++i) {
            char* probe = make_key(&seed);
            if (!probe) {
                failed = 1;
                break;
            }
            root = remove_at_or_after(root, probe, &sum);
            root = insert(root, probe, (uint32_t)i * 3u, &failed);
        }
        sum = walk(root, sum);
        free_tree(root);
    }
    if (failed)
        return workload_result("malloc_tree", 0, 1);
    return workload_result("malloc_tree", sum, EXPECTED);
}
