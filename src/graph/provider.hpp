#pragma once
// The Graph request layer over an account's GraphProvider: its client, its 4 request permits,
// its token source and its once-set map of well-known folders.
#include "graph/folders.hpp"
#include "graph/listing.hpp"
#include "graph/request.hpp"
#include "providers/provider.hpp"

namespace graph {

// The provider's share of the request layer. The provider must outlive every call made with it.
Link link_for(providers::GraphProvider& provider, Tuning tuning = {});

// The request layer over the provider. `tuning` is the layer's (tests point it at a fake); the
// caller keeps it alive until the call ends. Commands pass default_tuning().
const Tuning& default_tuning();

Task<core::Result<platform::http::Response>> send_with_retry(providers::GraphProvider& provider,
                                                             platform::http::Request request,
                                                             const Tuning& tuning = default_tuning());
Task<core::Result<platform::json::Value>> get_json(providers::GraphProvider& provider, std::string url,
                                                   const Tuning& tuning = default_tuning());
Task<core::Result<void>> delete_messages(providers::GraphProvider& provider, const std::vector<std::string>& ids,
                                         const Tuning& tuning = default_tuning());
Task<core::Result<cache::MessagePage>> list_messages(providers::GraphProvider& provider, std::string folder_id,
                                                     std::uint32_t offset, std::uint32_t limit,
                                                     const Tuning& tuning = default_tuning());
Task<std::optional<std::pair<std::string, cache::FolderRole>>> well_known_folder_id(
    providers::GraphProvider& provider, std::string_view name, cache::FolderRole role,
    const Tuning& tuning = default_tuning());

// The account's role map: kept in `cell` once a round of look-ups found at least one folder and
// reused from then on; a round that found none keeps nothing, so the next call asks again. One
// round at a time: a second caller waits, then uses what the first kept.
Task<RoleMap> folder_roles(const Link& link, providers::WellKnownFolders& cell);
Task<RoleMap> folder_roles(providers::GraphProvider& provider, const Tuning& tuning = default_tuning());

// The account's folders with the roles of its well-known folders (looked up once per provider).
Task<core::Result<std::vector<cache::Folder>>> list_folders(const Link& link, providers::WellKnownFolders& cell);
Task<core::Result<std::vector<cache::Folder>>> list_folders(providers::GraphProvider& provider, Tuning tuning = {});

}  // namespace graph
