// DefinitionApplier: an instrument definition (templates 54, 56, 55, 27,
// 29, 41) applied to the security database: the security created, named,
// filed by the selection and reported on its first definition, deleted on a
// Delete, reported (onDefinition) whenever it is selected.
//
// Manager is the security manager (SecurityManager<Host>), whose database,
// notifier and host relays this uses.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SecurityDatabase.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/InstrumentDefinitionMessages.h"
#include "foundation/RefPtr.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

template <typename Manager>
struct DefinitionApplier
{
    // processDefinition, then the end-of-message tail.
    template <typename Definition>
    static void apply(Manager& manager, SharedPacket& packet, const Definition& definition)
    {
        processDefinition(manager, packet, definition);
        manager.handleEndOfMessage(definition.matchEventIndicator());
    }

    // Creates, names, files and reports a security on its first definition;
    // deletes it on a Delete. Changes nothing of a known security otherwise.
    template <typename Definition>
    static void processDefinition(Manager& manager, const NetPacket& packet, const Definition& definition)
    {
        SecurityDatabase& database = manager.database_;
        const std::int32_t securityId = definition.securityId();
        RefPtr<SecurityController> held = database.holdSelected(securityId);
        if (!held && !database.excluded(securityId))
        {
            SecurityBookDepths depths;
            retrieveBookDepths(depths, definition.feedTypes());
            held = manager.createSecurity(securityId, depths);
            held->symbol = definition.symbol().str();
            held->securityGroup = definition.securityGroup().str();
            held->asset = definition.asset().str();
            database.file(held);
        }
        if (definition.securityUpdateAction() == SecurityUpdateAction::Delete)
        {
            if (held)
                manager.notifier_.drop(*held);
            else
                manager.notifier_.forgetTracked();
            database.erase(securityId);
        }
        if (held)
            manager.host().relay(
                [&](auto& to, auto&... handler) {
                    to.onDefinition(handler..., *held, MessageArgs<Definition> {definition, packet});
                });
    }

    // The scan of a FeedTypes group: the MarketDepth of the entry whose
    // MDFeedType is "GBX" (direct) or "GBI" (implied), as an unsigned 8-bit
    // depth; a later entry of a type overrides an earlier one; a feed type
    // holding a NUL counts as no type.
    template <typename FeedTypesGroup>
    static void retrieveBookDepths(SecurityBookDepths& depths, const FeedTypesGroup& group)
    {
        for (const auto entry : group)
        {
            const StrRef type = entry.feedType();
            if (type.size() != 3 || type.data()[0] != 'G' || type.data()[1] != 'B')
                continue;
            if (type.data()[2] == 'X')
                depths.directDepth = static_cast<std::uint8_t>(entry.marketDepth());
            else if (type.data()[2] == 'I')
                depths.impliedDepth = static_cast<std::uint8_t>(entry.marketDepth());
        }
    }
};

}
