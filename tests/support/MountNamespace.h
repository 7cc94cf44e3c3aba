#pragma once

#include <QByteArray>
#include <QString>

namespace Velmora::Tests {

// Runs the current test again in a child process with a mount namespace of its own, where the
// test may mount what it needs (a small full tmpfs, a read-only bind) without touching the
// machine's mounts. Root may do so directly; other users through a user namespace.
class MountNamespace {
public:
    // True in the child: the test body does its mounts and checks there.
    static bool Inside();
    // In the child: an empty folder made for it by the parent, which removes it once the child
    // has ended (and its mounts with it).
    static QString Scratch();

    struct Result {
        bool Ran = false;       // false: no mount namespace can be made here (see Output)
        bool Passed = false;
        QByteArray Output;
    };
    // From the parent: runs the current test in the child and waits for it.
    static Result RunCurrentTest();

    // In the child: mount(2) wrappers that return an error text, empty on success.
    static QString MountTmpfs(const QString& dir, int kibibytes);
    static QString BindReadOnly(const QString& dir);
};

} // namespace Velmora::Tests

// In a test body: in the parent, runs the test in a mount namespace and reports its outcome (or
// skips, saying why); in the child, does nothing, and the test goes on to do its mounts.
#define VELMORA_RUN_IN_MOUNT_NAMESPACE()                                                                  \
    do {                                                                                              \
        if (!::Velmora::Tests::MountNamespace::Inside()) {                                            \
            const auto result_ = ::Velmora::Tests::MountNamespace::RunCurrentTest();                   \
            if (!result_.Ran)                                                                         \
                GTEST_SKIP() << "no mount namespace can be made here: " << result_.Output.toStdString(); \
            EXPECT_TRUE(result_.Passed) << result_.Output.toStdString();                              \
            return;                                                                                   \
        }                                                                                             \
    } while (false)
