#include "LoopbackServer.h"

#include "HttpRequest.h"
#include "ServiceAddress.h"

#if ! JUCE_WINDOWS
#include <fcntl.h>
#include <stdlib.h>
#endif

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
// Windows tests run under Wine, where the server is a program of the Linux machine: it is named
// by its Linux path, and it tells its port through a file, as Wine does not connect a Linux
// program's output to a Windows pipe.
juce::String toUnixPath (const juce::File& file)
{
    using Convert = char*(CDECL*) (LPCWSTR);
    const auto convert = (Convert) (void*) GetProcAddress (GetModuleHandleA ("kernel32.dll"), "wine_get_unix_file_name");

    if (convert == nullptr)
        return {};

    auto* unixName = convert (file.getFullPathName().toWideCharPointer());

    if (unixName == nullptr)
        return {};

    const juce::String result { juce::CharPointer_UTF8 (unixName) };
    HeapFree (GetProcessHeap(), 0, unixName);
    return result;
}

juce::String readStartLine (juce::ChildProcess&, const juce::File& portFile)
{
    for (int waited = 0; waited < 20000; waited += 20)
    {
        if (portFile.existsAsFile())
            return portFile.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false);

        juce::Thread::sleep (20);
    }

    return "no answer within 20 s";
}
} // namespace
#else
namespace
{
juce::String readStartLine (juce::ChildProcess& process, const juce::File&)
{
    juce::String line;
    char c = 0;

    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line << c;

    return line;
}
} // namespace
#endif

LoopbackServer::LoopbackServer (const juce::String& hostToListenOn, int portToListenOn) : host (hostToListenOn)
{
    juce::StringArray command { SOSTRA_TEST_PYTHON, SOSTRA_TEST_SERVER_SCRIPT, "--lifeline", host, juce::String (portToListenOn) };
    juce::TemporaryFile portFile (".port");

#if JUCE_WINDOWS
    const auto unixPortFile = toUnixPath (portFile.getFile());

    if (unixPortFile.isEmpty())
    {
        error = "the loopback server runs only under Wine";
        return;
    }

    command.add (unixPortFile);
#endif

    if (! process.start (command, juce::ChildProcess::wantStdOut))
    {
        error = "cannot start " SOSTRA_TEST_PYTHON;
        return;
    }

    const auto line = readStartLine (process, portFile.getFile());

    if (line.startsWith ("TAKEN "))
    {
        error = "the port " + host + ":" + line.fromFirstOccurrenceOf (" ", false, false).replaceFirstOccurrenceOf (" by ", " is taken by ");
        return;
    }

    if (! line.startsWith ("PORT "))
    {
        error = "the server did not start: " + line;
        return;
    }

    port = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();

    // Held until this object goes, or with the process: its end ends the server. No program this
    // one starts may inherit it, or that program would keep the server alive.
    if (lifeline.connect (host, port, 5000))
    {
#if JUCE_WINDOWS
        SetHandleInformation ((HANDLE) (intptr_t) lifeline.getRawSocketHandle(), HANDLE_FLAG_INHERIT, 0);
#else
        fcntl (lifeline.getRawSocketHandle(), F_SETFD, FD_CLOEXEC);
#endif
        const juce::String request = "GET /__control/lifeline HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        lifeline.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8());
    }
}

std::unique_ptr<LoopbackServer> LoopbackServer::forProductServices()
{
    const juce::URL services (ServiceAddress::getBaseUrl());
    return std::make_unique<LoopbackServer> (services.getDomain(), services.getPort());
}

namespace
{
// Below the range the system hands out to outgoing connections, so that no client socket of the
// run can come to hold the port while the run goes on.
int lowestEphemeralPort()
{
#if JUCE_LINUX
    const auto range = juce::File ("/proc/sys/net/ipv4/ip_local_port_range").loadFileAsString();

    if (const auto low = range.trim().upToFirstOccurrenceOf ("\t", false, false).upToFirstOccurrenceOf (" ", false, false).getIntValue(); low > 2048)
        return juce::jmin (low, 65536);
#endif
    return 32768;
}

void setEnvironmentVariable (const char* name, const juce::String& value)
{
#if JUCE_WINDOWS
    SetEnvironmentVariableW (juce::String (name).toWideCharPointer(), value.toWideCharPointer());
#else
    setenv (name, value.toRawUTF8(), 1);
#endif
}
} // namespace

void LoopbackServer::chooseServicesPort()
{
    if (! ServiceAddress::portComesFromTheRun()
        || ServiceAddress::parsePort (juce::SystemStats::getEnvironmentVariable (ServiceAddress::portVariable, {}).trim()) > 0)
        return;

    const auto high = lowestEphemeralPort();
    juce::Random random;

    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const auto candidate = 1024 + random.nextInt (high - 1024);
        juce::StreamingSocket probe;

        if (probe.createListener (candidate, "127.0.0.1"))
        {
            setEnvironmentVariable (ServiceAddress::portVariable, juce::String (candidate));
            return;
        }
    }
}

LoopbackServer::~LoopbackServer()
{
    if (port > 0)
        control ("quit");

#if ! JUCE_WINDOWS
    // Under Wine the handle of a Linux program never signals its end; "quit" ends it there.
    process.waitForProcessToFinish (2000);
#endif
    process.kill();
}

juce::String LoopbackServer::url (const juce::String& path) const
{
    return "http://" + host + ":" + juce::String (port) + path;
}

juce::String LoopbackServer::control (const juce::String& command, const juce::String& body) const
{
    malvex::HttpRequest request;
    malvex::HttpRequest::Options options;
    options.url = url ("/__control/" + command);
    options.post = command != "requests";
    options.body = body;
    options.maxResponseBytes = 64 << 20;
    return request.perform (options).body;
}

void LoopbackServer::route (const juce::String& path, const Route& how)
{
    auto headers = std::make_unique<juce::DynamicObject>();

    for (const auto& key : how.headers.getAllKeys())
        headers->setProperty (key, how.headers[key]);

    auto spec = std::make_unique<juce::DynamicObject>();
    spec->setProperty ("path", path);
    spec->setProperty ("status", how.redirectTo.isNotEmpty() && how.status == 200 ? 301 : how.status);
    spec->setProperty ("body", how.body);
    spec->setProperty ("body_hex", juce::String::toHexString (how.bytes.getData(), (int) how.bytes.getSize(), 0));
    spec->setProperty ("headers", headers.release());
    spec->setProperty ("delay_ms", how.delayMs);
    spec->setProperty ("redirect", how.redirectTo);
    spec->setProperty ("hang", how.hang);
    spec->setProperty ("close_mid_body", how.closeMidBody);
    spec->setProperty ("drop", how.dropConnection);
    spec->setProperty ("trickle_ms", how.trickleMs);
    control ("route", juce::JSON::toString (juce::var (spec.release())));
}

std::vector<LoopbackServer::Received> LoopbackServer::received() const
{
    std::vector<Received> result;
    const auto list = juce::JSON::parse (control ("requests"));

    if (auto* items = list.getArray())
    {
        for (const auto& item : *items)
        {
            Received r;
            r.method = item["method"].toString();
            r.path = item["path"].toString();
            r.body = item["body"].toString();

            if (auto* object = item["headers"].getDynamicObject())
                for (const auto& property : object->getProperties())
                    r.headers.set (property.name.toString(), property.value.toString());

            result.push_back (r);
        }
    }

    return result;
}

std::vector<LoopbackServer::Received> LoopbackServer::waitForRequests (size_t count, int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        auto result = received();

        if (result.size() >= count || juce::Time::getMillisecondCounter() > deadline)
            return result;

        juce::Thread::sleep (20);
    }
}

juce::String LoopbackServer::unusedAddress (const juce::String& path)
{
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const auto port = socket.getBoundPort();
    socket.close();
    return "http://127.0.0.1:" + juce::String (port) + path;
}
