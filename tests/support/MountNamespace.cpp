/*
 * Re-runs one gtest case in a child copy of the test binary, started through unshare with a
 * private mount namespace. An environment variable both marks the child and carries the temporary
 * folder the parent made for it. The parent first probes with a throwaway tmpfs whether mounting
 * works at all, then runs the child filtered to the current test and judges it by its exit code
 * and gtest's pass line.
 */
#include "MountNamespace.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace Velmora::Tests {

namespace {

const char* const kInsideVariable = "VELMORA_TEST_IN_MOUNT_NAMESPACE";

QStringList unshareArguments()
{
    QStringList args;
    // A non-root user may call mount only inside a user namespace that maps it to root.
    if (::geteuid() != 0)
        args << QStringLiteral("--map-root-user");
    // Private propagation keeps the child's mounts from reaching the machine's own mount table.
    args << QStringLiteral("--mount") << QStringLiteral("--propagation") << QStringLiteral("private");
    return args;
}

// Returns the exit code, or -1 if unshare did not start or did not exit normally, and appends the
// merged stdout and stderr to output. An empty scratch leaves the marker variable unset, as the
// probe needs.
int run(const QStringList& command, const QString& scratch, QByteArray& output)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!scratch.isEmpty())
        env.insert(QString::fromLatin1(kInsideVariable), scratch);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("unshare"), unshareArguments() + command);
    if (!process.waitForStarted(10000)) {
        output = "unshare could not be started: " + process.errorString().toUtf8();
        return -1;
    }
    process.waitForFinished(240000);
    output += process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString lastError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool MountNamespace::Inside() { return qEnvironmentVariableIsSet(kInsideVariable); }

QString MountNamespace::Scratch() { return qEnvironmentVariable(kInsideVariable); }

MountNamespace::Result MountNamespace::RunCurrentTest()
{
    Result result;
    // A namespace in which a tmpfs can be mounted, or none at all.
    const QString probe = QStringLiteral("d=$(mktemp -d) && mount -t tmpfs -o size=16k tmpfs \"$d\"; r=$?; "
                                         "umount \"$d\" 2>/dev/null; rmdir \"$d\"; exit $r");
    // If the probe fails, Ran stays false and Output says why, so the macro skips.
    if (run({QStringLiteral("sh"), QStringLiteral("-c"), probe}, QString(), result.Output) != 0)
        return result;
    result.Output.clear();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        result.Output = "no temporary folder";
        return result;
    }
    result.Ran = true;
    const int code = run({QCoreApplication::applicationFilePath(), filter}, scratch.path(), result.Output);
    // Exit code 0 alone is not enough, because a filter that matches no test also exits 0, so the
    // line for exactly one passed test is required too.
    result.Passed = code == 0 && result.Output.contains("[  PASSED  ] 1 test");
    return result;
}

QString MountNamespace::MountTmpfs(const QString& dir, int kibibytes)
{
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k";
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0)
        return lastError("mount tmpfs");
    return QString();
}

QString MountNamespace::BindReadOnly(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    // A first bind mount ignores MS_RDONLY, so making it read-only takes a second, remounting
    // call.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return lastError("bind mount");
    if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return lastError("read-only remount");
    return QString();
}

} // namespace Velmora::Tests
