// A library that a model library needs and that lies beside it.
extern "C" __attribute__((visibility("default"))) int kt_sibling_value()
{
    return 42;
}
