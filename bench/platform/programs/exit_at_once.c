// A program that ends as soon as the C library has started it: what a run costs before and after
// the program itself.
int main(void) { return 0; }
