/*
 * Runs one gtest case in a fresh user and network namespace by starting this test binary again
 * under unshare. An environment variable marks that child, so the inner run executes the test
 * body. The outer run waits for the inner one, relays its output and turns the result into a skip,
 * a failure or a pass.
 */
#include "NetworkNamespace.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <iostream>

namespace halvorn::test {

namespace {
constexpr const char* InsideVariable = "HALVORN_E2E_IN_NETNS";
}

bool insideOwnNetworkNamespace()
{
    // Only the variable's presence counts; the value the outer run sets is never read.
    return qEnvironmentVariableIsSet(InsideVariable);
}

bool bringLoopbackUp()
{
    return QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"}) == 0;
}

void runCurrentTestInOwnNetworkNamespace(int limitMs)
{
    // Probe: if a trivial unshare fails, namespaces cannot be made here.
    if (QProcess::execute(QStringLiteral("unshare"), {"-rn", "true"}) != 0)
        GTEST_SKIP() << "unprivileged user and network namespaces are unavailable here "
                        "(`unshare -rn true` failed)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // "Suite.Case" as a gtest filter, so the inner run selects only this test.
    const QString filter = QStringLiteral("%1.%2").arg(QLatin1String(info->test_suite_name()),
                                                       QLatin1String(info->name()));
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(InsideVariable), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                {"-rn", "--", QCoreApplication::applicationFilePath(), "--gtest_filter=" + filter});
    ASSERT_TRUE(inner.waitForStarted()) << inner.errorString().toStdString();
    // Nothing in this process needs its event loop meanwhile: a blocking wait is fine.
    const bool done = inner.waitForFinished(limitMs);
    // On timeout the child is killed and reaped before its output is read.
    if (!done) {
        inner.kill();
        inner.waitForFinished();
    }
    const QByteArray output = inner.readAll();
    std::cout << output.toStdString() << std::flush;
    ASSERT_TRUE(done) << "the test did not end inside its namespace";
    // A skip inside the namespace shows up only as gtest's marker in the relayed output, so it is
    // detected there and passed on as a skip.
    if (output.contains("[  SKIPPED ]"))
        GTEST_SKIP() << "skipped inside the namespace";
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(inner.exitCode(), 0);
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << "no test ran inside the namespace";
}

} // namespace halvorn::test
