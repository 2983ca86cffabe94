/*
 * Gives the worker events empty default bodies, so a listener overrides just what it needs, and
 * appends an affinity or whole settings to a string as bracketed text, the second nesting the
 * first.
 */
#include "cme/network/FeedEngineSettings.h"

#include <string>

namespace Quarn::CME::Telq
{

FeedEngineListener::~FeedEngineListener() = default;

void FeedEngineListener::onFeedEngineThreadBegin(const FeedEngine&) { }

void FeedEngineListener::onFeedEngineThreadEnd(const FeedEngine&) { }

void FeedEngineListener::onFeedEngineThreadIdle(const FeedEngine&, FeedEngineThreadIdle::Reason, unsigned int&) { }

void FeedEngineListener::onFeedEngineThreadIssue(const FeedEngine&, const char*) { }

void toStr(std::string& out, const ThreadAffinity& affinity)
{
    out += '[';
    for (std::size_t i = 0; i < affinity.size(); ++i)
    {
        // The separator precedes each number but the first, so {2, 5} becomes [2,5] with no
        // trailing comma.
        if (i != 0)
            out += ',';
        out += std::to_string(affinity[i]);
    }
    out += ']';
}

void toStr(std::string& out, const FeedEngineSettings& settings)
{
    out += "[threadCount=";
    out += std::to_string(settings.threadCount);
    out += ",threadAffinity=";
    toStr(out, settings.threadAffinity);
    out += ",dataWaitTime=";
    out += std::to_string(settings.dataWaitTime);
    out += ",spinBeforeIdleTime=";
    out += std::to_string(settings.spinBeforeIdleTime);
    out += ",socketBufferSize=";
    out += std::to_string(settings.socketBufferSize);
    out += ",watch=";
    // A null watch and a watch whose id() is null both end as a null id, which must not be
    // appended to a std::string.
    const char* id = settings.watch != nullptr ? settings.watch->id() : nullptr;
    out += id != nullptr ? id : "<unidentified>";
    out += ']';
}

}
