// A model library that needs a sibling library of its folder.
extern "C" int kt_sibling_value();

extern "C" __attribute__((visibility("default"))) int kt_sibling_answer()
{
    return kt_sibling_value() + 1;
}
