#include <gtest/gtest.h>

#include "devsupport/LoopbackServer.h"

namespace
{
bool somethingListensOn (int port)
{
    juce::StreamingSocket probe;
    return probe.connect ("127.0.0.1", port, 1000);
}
} // namespace

// A test program that ends without its destructors (a time limit, a crash, an exit inside a
// test) must not leave its server holding a port for later runs. Under Wine the server's parent
// is never the Windows program that started it, so only the lifeline can tell it there.
TEST (LoopbackServerTest, EndsWithTheProgramThatStartedItHoweverThatEnds)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                  LoopbackServer::startAndVanishArgument },
                              juce::ChildProcess::wantStdOut));

    // A debug build of JUCE says hello on the way: the port comes on a line of its own.
    juce::String output, line;
    char c = 0;

    while (child.readProcessOutput (&c, 1) == 1)
    {
        if (c != '\n')
        {
            line << c;
            continue;
        }

        if (line.startsWith ("PORT "))
            break;

        output << line << "\n";
        line.clear();
    }

    ASSERT_TRUE (child.waitForProcessToFinish (20000)) << "the program did not end";
    const auto port = line.startsWith ("PORT ") ? line.substring (5).trim().getIntValue() : 0;
    ASSERT_GT (port, 0) << output << line;

    auto listening = true;

    for (int waited = 0; waited < 10000 && listening; waited += 100)
    {
        listening = somethingListensOn (port);

        if (listening)
            juce::Thread::sleep (100);
    }

    EXPECT_FALSE (listening) << "the server on port " << port << " outlived the program that started it by 10 s";
}

// A port already in use is reported with the process that listens there: the server, a Linux
// program under Wine too, looks it up itself.
TEST (LoopbackServerTest, APortThatIsTakenIsReportedWithItsHolder)
{
    LoopbackServer first;
    ASSERT_TRUE (first.isRunning()) << first.getError();

    LoopbackServer second ("127.0.0.1", first.getPort());
    EXPECT_FALSE (second.isRunning());
    EXPECT_TRUE (second.getError().contains ("is taken by pid")) << second.getError();
    EXPECT_TRUE (second.getError().contains ("loopback_server.py")) << second.getError();
}
