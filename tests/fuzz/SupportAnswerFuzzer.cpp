// The support service's answer comes from the network. Whatever it says, the contact form must
// get a message to show that is neither empty nor a flood, and must report success only for an
// answer that says so.

#include "FuzzSupport.h"
#include "JsonText.h"
#include "SupportRequestClient.h"

#include <fuzzer/FuzzedDataProvider.h>

using malvex::HttpRequest;
using malvex::SupportRequestClient;

namespace
{
/** The form's own texts, whatever their length: those the client shows for answers that
    carry no text of the service's.
*/
const juce::StringArray& builtInTexts()
{
    static const auto texts = [] {
        juce::StringArray result;

        for (const auto& [status, body] : { std::pair { 200, "{\"ok\":true}" }, std::pair { 400, "" },
                                            std::pair { 429, "" }, std::pair { 503, "" }, std::pair { 0, "" } })
        {
            HttpRequest::Response answer;
            answer.connected = status != 0;
            answer.complete = true;
            answer.statusCode = status;
            answer.body = body;
            result.addIfNotAlreadyThere (SupportRequestClient::interpretAnswer (answer).message);
        }

        return result;
    }();

    return texts;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider (data, size);

    static const int statuses[] { 200, 201, 204, 299, 300, 302, 400, 401, 404, 413, 429, 500, 502, 503, 599, 0, 199, 600, -1 };
    const auto choice = provider.ConsumeIntegral<uint8_t>();

    HttpRequest::Response answer;
    answer.statusCode = choice < 240 ? statuses[choice % std::size (statuses)] : provider.ConsumeIntegral<int>();
    answer.connected = answer.statusCode != 0;
    answer.complete = provider.ConsumeIntegralInRange<int> (0, 7) != 0;

    const auto rest = provider.ConsumeRemainingBytes<uint8_t>();
    answer.body = malvex::JsonText::fromUtf8 (rest.data(), rest.size());

    const auto response = SupportRequestClient::interpretAnswer (answer);
    const auto describeAnswer = [&] {
        return "status " + std::to_string (answer.statusCode) + (answer.complete ? ", complete" : ", cut short")
               + ", body " + sostra_fuzz::quoted (answer.body);
    };

    if (response.message.trim().isEmpty())
        sostra_fuzz::fail ("no message to show for " + describeAnswer());

    if (response.message.length() > SupportRequestClient::maxAnswerTextLength && ! builtInTexts().contains (response.message))
        sostra_fuzz::fail ("a message longer than the limit for " + describeAnswer());

    if (response.requestId.length() > SupportRequestClient::maxAnswerTextLength)
        sostra_fuzz::fail ("a request reference longer than the limit for " + describeAnswer());

    if (response.statusCode != answer.statusCode)
        sostra_fuzz::fail ("the status was not passed on for " + describeAnswer());

    if (response.ok && (answer.statusCode < 200 || answer.statusCode > 299 || ! answer.complete))
        sostra_fuzz::fail ("success reported for " + describeAnswer());

    return 0;
}
