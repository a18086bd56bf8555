/*
 * Drives the shared-memory table through which a process finds its own object registry: creation,
 * locking, removal of stale entries, and refusal of unsuitable memory. A fixture test either lets
 * getProcessObjectRegistry create the table or plants one by hand, then checks the returned
 * pointer and a copy of the table taken by snapshot. Forked children stand in wherever a process
 * has to be killed or run as another user. Tests in one process share the table's name, so the
 * shared objects must be unlinked between them. The two tests at the end need no table and check
 * process queries and the fatal error message directly.
 */
#include "framework/host/registry_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using mn::CrossProcessRegistryTable;

// Each test works on its own table, so parallel runs and the real table are not disturbed.
class RegistryTable : public testing::Test
{
protected:
    std::string base = "KY_GLB_KtTest" + std::to_string(getpid()) + "_";
    // Taken before any child changes its user: the names are those of the tested user.
    std::string table = "/" + base + mn::getUserName();
    std::string tableName() const { return table; }
    std::string lockName() const { return table + "_lk"; }
    void TearDown() override
    {
        // Results are ignored because a test may have removed either object already, or never made
        // it. Were one left behind, the next test in this process would build the same name and
        // find the old contents.
        shm_unlink(tableName().c_str());
        shm_unlink(lockName().c_str());
    }

    // Runs body in a child process; its exit status (or 128 + signal).
    template <typename F>
    int inChild(F body)
    {
        // The child works on a copy of the fixture, so what body changes in ordinary memory is
        // lost; only the shared memory and the exit status come back.
        pid_t pid = fork();
        if (pid == 0) {
            // A child stuck on the lock is ended by SIGALRM and reported as 128 + 14 = 142, so
            // waitpid below cannot block forever.
            alarm(20);
            // _exit skips the exit handlers and stream flushing inherited from the test program.
            // Only the low 8 bits of the value arrive, so bodies return small codes.
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Writes a table by hand, as a stale or hostile writer would leave it.
    void plant(mode_t mode, void (*fill)(CrossProcessRegistryTable*))
    {
        // An ASSERT in here returns from plant alone; the calling test goes on, and a child has to
        // ask HasFailure to learn of it.
        int fd = shm_open(tableName().c_str(), O_RDWR | O_CREAT, mode);
        ASSERT_GE(fd, 0);
        // The umask trims the mode given to shm_open, for instance 0666 to 0644 under umask 022,
        // so the exact mode is set again here.
        fchmod(fd, mode);
        ASSERT_EQ(ftruncate(fd, 16384), 0);
        auto* t = static_cast<CrossProcessRegistryTable*>(
            mmap(nullptr, 16384, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ASSERT_NE(t, MAP_FAILED);
        std::memset(t, 0, sizeof *t);
        // A valid header comes first, so fill breaks just the field its test is about. As fill is
        // a plain function pointer, its lambdas cannot capture, which is why the tests pass their
        // values through static variables.
        t->magic = mn::kRegistryTableMagic;
        t->magicComplement = ~mn::kRegistryTableMagic;
        t->tableSize = sizeof(CrossProcessRegistryTable);
        t->registrySize = sizeof(qel::ObjectRegistry);
        fill(t);
        munmap(t, 16384);
        close(fd);
    }

    // Copies the table while it is held and releases it before returning, so callers can check the
    // copy at leisure. It adds no entry for this process, so a count of 0 stays 0.
    CrossProcessRegistryTable snapshot()
    {
        CrossProcessRegistryTable copy;
        mn::RegistryTableAccess access = mn::openRegistryTable(base.c_str());
        EXPECT_NE(access.table, nullptr);
        if (access.table) {
            mn::findOwnProcessEntry(access.table); // a search purges stale entries
            copy = *access.table;
        }
        mn::releaseRegistryTable(access, true);
        return copy;
    }
};

TEST_F(RegistryTable, CreatedPrivateToTheUserAndInitialised)
{
    qel::ObjectRegistry* registry = mn::getProcessObjectRegistry(base.c_str());
    ASSERT_NE(registry, nullptr);
    // The second call has to find the entry made by the first and return the same registry; the
    // count of 1 below confirms that nothing was added twice.
    EXPECT_EQ(mn::getProcessObjectRegistry(base.c_str()), registry);
    for (const std::string& name : {tableName(), lockName()}) {
        struct stat st;
        ASSERT_EQ(stat(("/dev/shm" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_EQ(st.st_uid, geteuid());
    }
    CrossProcessRegistryTable t = snapshot();
    // Literals instead of the header's constants make a changed magic or layout fail here.
    // Processes can share a table only if they agree on these values.
    EXPECT_EQ(t.magic, 0xc0de4b1c0de4b1c0ULL);
    EXPECT_EQ(t.magicComplement, 0x3f21b4e3f21b4e3fULL);
    EXPECT_EQ(t.tableSize, 16368u);
    EXPECT_EQ(t.registrySize, 32736u);
    ASSERT_EQ(t.count, 1u);
    EXPECT_EQ(t.entries[0].processId, static_cast<uint64_t>(getpid()));
    EXPECT_EQ(t.entries[0].creationTime, mn::getProcessCreationTime());
    EXPECT_EQ(t.entries[0].registryAddress, reinterpret_cast<uint64_t>(registry));
    // Removes the entry but leaves the table usable, as the following snapshot opens it again.
    mn::removeOwnProcessEntry(base.c_str());
    EXPECT_EQ(snapshot().count, 0u);
}

// A process killed while holding the table leaves the lock to the next process, which
// neither hangs nor aborts.
TEST_F(RegistryTable, KilledHolderDoesNotBlockOrAbortLaterProcesses)
{
    int status = inChild([&] {
        mn::RegistryTableAccess access = mn::openRegistryTable(base.c_str());
        if (!access.table)
            return 3;
        // An entry has three 64-bit fields, so 100000 of them would need about 2.4 MB, far beyond
        // the 16384 bytes mapped. A later process that believed this count would run off the
        // table.
        access.table->count = 100000; // killed mid-update
        raise(SIGKILL);
        return 4;
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    // The first round takes over from the killed holder; the second shows that the first left both
    // lock and table in working order.
    for (int round = 0; round < 2; ++round) {
        status = inChild([&] {
            qel::ObjectRegistry* registry = mn::getProcessObjectRegistry(base.c_str());
            return registry ? 0 : 5;
        });
        EXPECT_EQ(status, 0) << round;
    }
    // The dead children's entries are purged by the next search.
    EXPECT_EQ(snapshot().count, 0u);
}

TEST_F(RegistryTable, StaleEntriesArePurged)
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Reaping the child frees its id, so the first planted entry names a process that no longer
    // exists.
    waitpid(child, nullptr, 0);
    static uint64_t deadPid, ownPid, ownTime;
    deadPid = static_cast<uint64_t>(child);
    ownPid = static_cast<uint64_t>(getpid());
    ownTime = mn::getProcessCreationTime();
    plant(0600, [](CrossProcessRegistryTable* t) {
        t->entries[0] = {deadPid, 5, 0x1000};
        t->entries[1] = {1, mn::getCreationTimeOf(1), 0x2000}; // a live process of someone
        t->entries[2] = {ownPid, ownTime - 1, 0x3000};          // an earlier process with our id
        t->count = 3;
    });
    qel::ObjectRegistry* registry = mn::getProcessObjectRegistry(base.c_str());
    ASSERT_NE(registry, nullptr);
    // The id matches ours but the creation time is one less, so the entry belongs to an earlier
    // process and its address must not be returned.
    EXPECT_NE(reinterpret_cast<uint64_t>(registry), 0x3000u);
    CrossProcessRegistryTable t = snapshot();
    // Three planted entries, minus the dead child's and the outdated one, plus a new one for this
    // process: 3 - 2 + 1 = 2. The survivor moves to the front and the new entry follows it.
    ASSERT_EQ(t.count, 2u);
    EXPECT_EQ(t.entries[0].processId, 1u);
    EXPECT_EQ(t.entries[1].processId, ownPid);
    EXPECT_EQ(t.entries[1].creationTime, ownTime);
}

TEST_F(RegistryTable, WrongMagicIsInitialisedAndBadOwnAddressIsNotFollowed)
{
    static uint64_t ownPid, ownTime;
    ownPid = static_cast<uint64_t>(getpid());
    ownTime = mn::getProcessCreationTime();
    plant(0600, [](CrossProcessRegistryTable* t) {
        // Our own entry, but pointing at memory that holds no registry.
        t->entries[0] = {ownPid, ownTime, 0x7ff000001000ULL};
        t->count = 1;
    });
    qel::ObjectRegistry* registry = mn::getProcessObjectRegistry(base.c_str());
    ASSERT_NE(registry, nullptr);
    EXPECT_NE(reinterpret_cast<uint64_t>(registry), 0x7ff000001000ULL);
    // An empty registry shows that a new one was made in place of the planted address.
    EXPECT_EQ(registry->count, 0u);

    shm_unlink(tableName().c_str());
    // Only one half of the magic pair is wrong, and that is enough to have the table initialised
    // anew, dropping the count of 7.
    plant(0600, [](CrossProcessRegistryTable* t) { t->magic = 0; t->count = 7; });
    CrossProcessRegistryTable t = snapshot();
    EXPECT_EQ(t.magic, mn::kRegistryTableMagic);
    EXPECT_EQ(t.count, 0u);
}

TEST_F(RegistryTable, SharedMemoryOthersCanWriteIsRefused)
{
    static uint64_t ownPid, ownTime;
    ownPid = static_cast<uint64_t>(getpid());
    ownTime = mn::getProcessCreationTime();
    // The entry fits this process in both id and time, so a table that was accepted would offer it
    // as ours. Expecting nullptr, not a new registry, shows that the whole table is refused.
    auto hostile = [](CrossProcessRegistryTable* t) {
        t->entries[0] = {ownPid, ownTime, 0x41414000};
        t->count = 1;
    };
    // Same user, but world-writable.
    plant(0666, hostile);
    EXPECT_EQ(mn::getProcessObjectRegistry(base.c_str()), nullptr);
    shm_unlink(tableName().c_str());

    if (geteuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    // Another user's object, even private to them, is not ours to trust.
    for (mode_t mode : {0666, 0644, 0600}) {
        static mode_t plantedMode;
        plantedMode = mode;
        int status = inChild([&] {
            // The group has to change first: after setuid the process has lost the right to change
            // it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 7;
            plant(plantedMode, hostile);
            // The child's test failures vanish with it, so a failed ASSERT in plant is passed on
            // as exit code 8.
            return testing::Test::HasFailure() ? 8 : 0;
        });
        ASSERT_EQ(status, 0) << mode;
        EXPECT_EQ(mn::getProcessObjectRegistry(base.c_str()), nullptr) << mode;
        // The lock's shared memory may be planted just the same.
        shm_unlink(tableName().c_str());
        // The lock may remain from the call above, owned by root with mode 0600; the other user
        // could then not open it, and the child would return 9. With the table gone too, the
        // planted lock alone accounts for the refusal.
        shm_unlink(lockName().c_str());
        status = inChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 7;
            int fd = shm_open(lockName().c_str(), O_RDWR | O_CREAT, 0666);
            return fd >= 0 && fchmod(fd, plantedMode) == 0 ? 0 : 9;
        });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(mn::getProcessObjectRegistry(base.c_str()), nullptr) << mode;
        shm_unlink(lockName().c_str());
    }
}

TEST_F(RegistryTable, FullTableAndBadLayoutsAreFatal)
{
    plant(0600, [](CrossProcessRegistryTable* t) {
        // Process 1 is alive, so the purge must free no slot even though the creation time given
        // is 0, and there is no room for our own entry.
        for (int i = 0; i < CrossProcessRegistryTable::MaxEntries; ++i)
            t->entries[i] = {1, 0, 0x1000};
        t->count = CrossProcessRegistryTable::MaxEntries;
    });
    // The call runs in a child of its own, so its death leaves this test running and the planted
    // table in place until it is unlinked.
    EXPECT_DEATH(mn::getProcessObjectRegistry(base.c_str()),
                 "FATAL ERROR: KELTRA - GlobalPointer \"registry table full\"");
    shm_unlink(tableName().c_str());
    // One byte less than the 32736 expected above: the size must match exactly.
    plant(0600, [](CrossProcessRegistryTable* t) { t->registrySize = 32735; });
    EXPECT_DEATH(mn::getProcessObjectRegistry(base.c_str()),
                 "FATAL ERROR: KELTRA - GlobalPointer \"pointer type mismatch\"");
    shm_unlink(tableName().c_str());
    plant(0600, [](CrossProcessRegistryTable* t) { t->tableSize = 1; });
    EXPECT_DEATH(mn::getProcessObjectRegistry(base.c_str()),
                 "FATAL ERROR: KELTRA - GlobalPointer \"table type mismatch\"");
}

TEST(HostProcess, ExitAndCreationTimes)
{
    EXPECT_FALSE(mn::hasProcessExited(static_cast<uint64_t>(getpid())));
    // Process 1 usually belongs to another user, so lacking permission to signal it must not be
    // taken for its end.
    EXPECT_FALSE(mn::hasProcessExited(1));
    pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    // Waits for the child's end and leaves it unreaped, a zombie.
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(mn::hasProcessExited(static_cast<uint64_t>(zombie))) << "a zombie has ended";
    waitpid(zombie, nullptr, 0);
    // Once reaped, the id names no process at all; this and the zombie are two different ways of
    // having ended, and both must give true.
    EXPECT_TRUE(mn::hasProcessExited(static_cast<uint64_t>(zombie)));
    EXPECT_GT(mn::getProcessCreationTime(), mn::getCreationTimeOf(1));
    EXPECT_FALSE(mn::getUserName().empty());
}

TEST(HostProcessDeathTest, FatalCallErrorNamesTheCall)
{
    // errno is set inside the statement because that part runs in the child. The pattern expects
    // ENOENT as number 2 with its text, and an ordinary exit with code 1 instead of a signal.
    EXPECT_EXIT(
        {
            errno = ENOENT;
            mn::fatalCallError("shm_open");
        },
        testing::ExitedWithCode(1),
        "FATAL ERROR: call to shm_open\\(\\) failed \\[2 - No such file or directory\\]");
}

} // namespace
