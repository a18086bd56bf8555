#!/usr/bin/env python3
"""The unity batches: the names each source declares at namespace scope, sources that share one
kept in separate batches, and a batch that holds two such sources refused with both files named."""
import os
import re
import subprocess
import sys
import tempfile

script = os.path.join(os.environ['KT_SOURCE_DIR'], 'cmake', 'unity_groups.py')
sys.path.insert(0, os.path.dirname(script))
import unity_groups  # noqa: E402

GROUP_LINE = re.compile(r'set_source_files_properties\("([^"]+)" TARGET_DIRECTORY \S+ PROPERTIES UNITY_GROUP (\S+)\)')

# (source, names it must declare, names it must not)
CASES = [
    ('std::unique_ptr<uint8_t[]> randomBytes(size_t n, uint32_t seed) { return {}; }', {'randomBytes'}, {'uint8_t'}),
    ('std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);', {'randomBytes'}, set()),
    ('std::function<void(int)> callback;', {'callback'}, {'void', 'function'}),
    ('static std::map<std::pair<int, int>, std::vector<std::string>> table = {{{1, 2}, {}}};', {'table'},
     {'pair', 'string'}),
    ('void (*handler)(int) = nullptr;', {'handler'}, set()),
    ('int (*const table[4])(int, int) = {};', {'table'}, {'int'}),
    ('typedef void (*Handler)(int);', {'Handler'}, set()),
    ('typedef std::vector<int> Ints, *IntsPointer;', {'Ints', 'IntsPointer'}, set()),
    ('using Bytes = std::vector<uint8_t>;', {'Bytes'}, set()),
    ('template <typename T, int N = 3>\nT twice(T x)\n{\n    return x + x;\n}', {'twice'}, {'T', 'N'}),
    ('template <class T> std::unique_ptr<T[]> room(size_t n) { return nullptr; }', {'room'}, {'T'}),
    ('__attribute__((noinline)) float hostAdd(float a, float b) { return a + b; }', {'hostAdd'}, {'noinline'}),
    ('[[maybe_unused]] static const char* const kProgram = R"(int x = 1; void f() {})";', {'kProgram'}, {'f'}),
    ('const int a = 1, b = f(2, 3), c{4};', {'a', 'b', 'c'}, {'f'}),
    ('enum { IDLE, READY = 1 << 2, DONE };', {'IDLE', 'READY', 'DONE'}, set()),
    ('enum class Mode : uint8_t { On, Off };', {'Mode'}, {'On', 'Off'}),
    ('struct Watcher\n{\n    int member;\n    ~Watcher() {}\n} watcher;', {'Watcher', 'watcher'}, {'member'}),
    ('struct sigaction previousHandler;', {'previousHandler'}, {'sigaction'}),
    ('extern "C" int sc_main(int, char**) { return 0; }', {'sc_main'}, set()),
    ('extern "C" {\nint probe_id() { return 1; }\n}', {'probe_id'}, set()),
    ('namespace outer {\nnamespace {\n    int helper() { return 1; }\n    struct Indented {};\n}\n}',
     {'helper', 'Indented'}, set()),
    ('Device::Device() : a(1), b{2}, c(std::vector<int>{3}) {}\nDevice::~Device() {}\nint after = 3;',
     {'after'}, {'Device', 'a', 'b', 'c'}),
    ('bool operator<(const A& x, const B& y) { return x.v < y.v; }\nint next;', {'next'}, {'x', 'y'}),
    ('TEST(Suite, Case)\n{\n    int inside = 1;\n}\nINSTANTIATE_TEST_SUITE_P(All, Suite, testing::Values(1));',
     set(), {'TEST', 'inside', 'All'}),
    ('KT_REGISTER(Thing)\nnamespace {\nconst int registered[] = {1};\n}', {'registered'}, {'KT_REGISTER'}),
    ('template class Store<int>;\nextern template class Store<long>;', set(), {'Store'}),
    ('#define KT_LIMIT(x) \\\n    ((x) + 1)\nint limit = KT_LIMIT(2);', {'KT_LIMIT', 'limit'}, {'x'}),
    ('// void commented();\n/* int blocked; */\nconst char* text = "int quoted; void q();";', {'text'},
     {'commented', 'blocked', 'quoted', 'q'}),
]


def names(source):
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as f:
        f.write(source + '\n')
    try:
        found, opened = unity_groups.names_of(f.name)
    finally:
        os.unlink(f.name)
    return found, opened


def check_names():
    failures = []
    for source, wanted, unwanted in CASES:
        found, _ = names(source)
        if not wanted <= found or found & unwanted:
            failures.append('%r: read %s, wanted %s and none of %s' % (source, sorted(found), sorted(wanted),
                                                                     sorted(unwanted)))
    found, opened = names('using namespace kt::text;\nusing kt::text::Reader;')
    if opened != {'kt::text'} or found != {'Reader'}:
        failures.append('using: read %s opening %s' % (sorted(found), sorted(opened)))
    return failures


def run(*args):
    return subprocess.run([sys.executable, script] + list(args), capture_output=True, text=True)


def groups_of(path):
    groups = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = GROUP_LINE.match(line.strip())
            if m:
                groups[os.path.basename(m.group(1))] = m.group(2)
    return groups


def check_batches(folder):
    """Two declarations of one helper behind template arguments go to separate batches; a
    source that shares nothing joins the first."""
    failures = []
    sources = {
        'pixels_test.cpp': 'namespace {\nstd::unique_ptr<uint8_t[]> randomBytes(size_t n, uint32_t s);\n}',
        'flash_test.cpp': 'namespace {\nstd::vector<uint8_t> randomBytes(size_t n, uint32_t s);\n}',
        'other_test.cpp': 'namespace {\nstd::function<void(int)> callback;\n}',
        'handler_test.cpp': 'void (*callback)(int) = nullptr;',
    }
    for name, source in sources.items():
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as f:
            f.write(source + '\n')
    rows = os.path.join(folder, 'rows.txt')
    with open(rows, 'w', encoding='utf-8') as f:
        f.write('test_x\ttest_x\t%s\t8\t%s\n' % (folder, '|'.join(os.path.join(folder, s) for s in sources)))
    out = os.path.join(folder, 'groups.cmake')
    result = run(rows, out, folder)
    if result.returncode != 0:
        return ['grouping failed: ' + result.stderr]
    groups = groups_of(out)
    if groups.get('pixels_test.cpp') == groups.get('flash_test.cpp'):
        failures.append('both randomBytes in one batch: %s' % groups)
    if groups.get('other_test.cpp') == groups.get('handler_test.cpp'):
        failures.append('both callbacks in one batch: %s' % groups)
    if groups.get('other_test.cpp') != groups.get('pixels_test.cpp'):
        failures.append('a source sharing nothing did not join the first batch: %s' % groups)

    # A batch that holds both is refused, naming both files and the name.
    with open(out, 'a', encoding='utf-8') as f:
        f.write('set_source_files_properties("%s" TARGET_DIRECTORY test_x PROPERTIES UNITY_GROUP %s)\n'
                % (os.path.join(folder, 'flash_test.cpp'), groups.get('pixels_test.cpp')))
    result = run('--check', out)
    expected = 'unity_groups: batch %s: %s and %s both declare randomBytes' % (
        groups.get('pixels_test.cpp'), os.path.join(folder, 'pixels_test.cpp'), os.path.join(folder, 'flash_test.cpp'))
    if result.returncode == 0 or expected not in result.stderr:
        failures.append('a batch with two randomBytes passed the check (exit %d): %s'
                        % (result.returncode, result.stderr))
    return failures


def main():
    failures = check_names()
    with tempfile.TemporaryDirectory() as folder:
        failures += check_batches(os.path.realpath(folder))
    for failure in failures:
        print('FAIL: ' + failure, file=sys.stderr)
    if failures:
        return 1
    print('unity groups: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
