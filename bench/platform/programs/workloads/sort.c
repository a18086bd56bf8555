// Sorting and list manipulation: an array sorted by quicksort (insertion sort below 16), a linked
// list of the same keys kept in a pool, sorted by merging, reversed and split in two, as code
// that keeps tables and queues does; each checked in order.
#include "workload.h"

// The rounds, and the result they give (as a build of this file for the host gives it too).
#define ROUNDS 1200
#define EXPECTED 0xb098b7c6u

#define KEYS 2048

struct Node
{
    uint32_t key;
    struct Node* next;
};

static uint32_t keys[KEYS];
static struct Node pool[KEYS];

static void insertion(uint32_t* a, int n)
{
    for (int i = 1; i < n; ++i) {
        const uint32_t v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
}

static void quicksort(uint32_t* a, int n)
{
    while (n > 16) {
        const uint32_t pivot = a[n / 2];
        int i = 0, j = n - 1;
        for (;;) {
            while (a[i] < pivot)
                ++i;
            while (a[j] > pivot)
                --j;
            if (i >= j)
                break;
            const uint32_t t = a[i];
            a[i] = a[j];
            a[j] = t;
            ++i, --j;
        }
        // The smaller side first, the larger on in the loop.
        if (j + 1 < n - j - 1) {
            quicksort(a, j + 1);
            a += j + 1;
            n -= j + 1;
        } else {
            quicksort(a + j + 1, n - j - 1);
            n = j + 1;
        }
    }
    insertion(a, n);
}

static struct Node* merge(struct Node* a, struct Node* b)
{
    struct Node head;
    struct Node* tail = &head;
    while (a && b) {
        if (a->key <= b->key) {
            tail->next = a;
            a = a->next;
        } else {
            tail->next = b;
            b = b->next;
        }
        tail = tail->next;
    }
    tail->next = a ? a : b;
    return head.next;
}

static struct Node* merge_sort(struct Node* list)
{
    if (!list || !list->next)
        return list;
    struct Node* slow = list;
    for (struct Node* fast = list->next; fast && fast->next; fast = fast->next->next)
        slow = slow->next;
    struct Node* second = slow->next;
    slow->next = 0;
    return merge(merge_sort(list), merge_sort(second));
}

static struct Node* reverse(struct Node* list)
{
    struct Node* done = 0;
    while (list) {
        struct Node* next = list->next;
        list->next = done;
        done = list;
        list = next;
    }
    return done;
}

int main(void)
{
    workload_start();
    uint32_t seed = 521288629u, sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < KEYS; ++i)
            keys[i] = xorshift(&seed) % 100000u;
        struct Node* list = 0;
        for (int i = 0; i < KEYS; ++i) {
            pool[i].key = keys[i];
            pool[i].next = list;
            list = &pool[i];
        }
        quicksort(keys, KEYS);
        list = reverse(merge_sort(list));
        // Descending now: the array read backwards must match it key for key.
        int i = KEYS - 1;
        for (const struct Node* n = list; n; n = n->next, --i) {
            if (i < 0 || n->key != keys[i] || (i > 0 && keys[i - 1] > keys[i]))
                return workload_result("sort", 0, 1);
        }
        if (i != -1)
            return workload_result("sort", 0, 1);
        // Odd and even places split apart, then merged back in order.
        struct Node* halves[2] = {0, 0};
        int place = 0;
        for (struct Node* n = list; n;) {
            struct Node* next = n->next;
            n->next = halves[place];
            halves[place] = n;
            place ^= 1;
            n = next;
        }
        list = merge(halves[0], halves[1]);
        for (const struct Node* n = list; n; n = n->next)
            sum = fold(sum, n->key);
        sum = fold(sum, keys[round % KEYS]);
    }
    return workload_result("sort", sum, EXPECTED);
}
