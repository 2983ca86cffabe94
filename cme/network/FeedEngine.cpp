#include "cme/network/FeedEngine.h"

#include "cme/network/MultithreadedFeedEngine.h"

#include <memory>
#include <stdexcept>

namespace Quarn::CME::Telq
{

FeedEngine::FeedEngine(const FeedEngineSettings& settings, FeedEngineListener* listener)
    : engine_(nullptr)
{
    if (settings.watch == nullptr)
        throw std::runtime_error("Cannot construct feed engine because its settings name no watch. ");
    // The workers may call the listener with this object as soon as they
    // run, so the engine is reachable through it before they start.
    std::unique_ptr<MultithreadedFeedEngine> engine(new MultithreadedFeedEngine(settings, listener, *this));
    engine_ = engine.get();
    engine->start();
    engine.release();
}

FeedEngine::~FeedEngine()
{
    delete engine_;
}

const FeedEngineSettings& FeedEngine::settings() const noexcept
{
    return engine_->settings();
}

MultithreadedFeedEngine& MultithreadedFeedEngine::get(FeedEngine& engine) noexcept
{
    return *engine.engine_;
}

}
