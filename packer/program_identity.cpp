// A program's identity, read from its resources. Damage costs the program
// only what it damages: a group whose icons are missing leaves the default
// icon, unreadable version information the default texts, and so on, each
// with a warning; the program itself runs whatever its resources hold.
#include "packer/program_identity.h"

#include <algorithm>

#include "packer/files.h"
#include "packer/pe_image.h"

namespace fs = std::filesystem;

namespace {

// The filter in read_program_identity and the search in manifest_of both use these two ids and
// must agree: an id added to the search alone would find nothing, because its manifest would never
// have been read.
constexpr std::uint32_t process_manifest_id = 1;
constexpr std::uint32_t isolation_manifest_id = 2;

// Relies on resources keeping the directory's order, so that the first match is also the first in
// the file. The pointer leads into resources and holds only while that vector is unchanged; null
// means there is none of the type.
const image_resource* first_of_type(const std::vector<image_resource>& resources, std::uint32_t type) {
    const auto found = std::find_if(resources.begin(), resources.end(),
                                    [type](const image_resource& r) { return r.key.type == type; });
    return found == resources.end() ? nullptr : &*found;
}

const image_resource* manifest_of(const std::vector<image_resource>& resources) {
    // The ids form the outer loop so that id 1 wins wherever it stands in resources.
    for (const std::uint32_t id : {process_manifest_id, isolation_manifest_id}) {
        const auto found = std::find_if(resources.begin(), resources.end(), [id](const image_resource& r) {
            return r.key.type == resource_type_manifest && !r.key.named && r.key.id == id;
        });
        if (found != resources.end()) {
            return &*found;
        }
    }
    return nullptr;
}

// The images that group names, each the icon resource of its id. False
// with one line in error, naming the file, when the group cannot be read or
// names an icon that the program lacks.
bool read_group_icons(const fs::path& file, const image_resource& group, std::vector<icon_image>& icons,
                      std::string& error) {
    std::vector<icon_group_entry> entries;
    std::string reason;
    if (!read_icon_group(group.bytes, entries, reason)) {
        error = describe_failure(file, "its icon group " + reason);
        return false;
    }
    // A second read of the file, because which icons are needed is known only once the group has
    // been parsed.
    std::vector<image_resource> images;
    const auto named_by_group = [&entries](const resource_key& key) {
        return key.type == resource_type_icon && !key.named &&
               std::any_of(entries.begin(), entries.end(),
                           [&key](const icon_group_entry& entry) { return entry.id == key.id; });
    };
    if (!read_image_resources(file, named_by_group, images, error)) {
        return false;
    }
    // Walks the entries rather than the images, to keep the group's order: for a group naming 3
    // then 1, where the directory lists 1 then 3, icons gets 3, 1. An id named twice is read once
    // but gives two icons.
    for (const icon_group_entry& entry : entries) {
        const auto image = std::find_if(images.begin(), images.end(),
                                        [&entry](const image_resource& r) { return r.key.id == entry.id; });
        // An icon of zero bytes counts as lacking. Icons pushed before this point stay in the
        // vector, so the caller must clear it on failure.
        if (image == images.end() || image->bytes.empty()) {
            error = describe_failure(file,
                                     "its icon group names icon " + std::to_string(entry.id) + ", which it lacks");
            return false;
        }
        // icon_of overwrites the entry's byte count with the real size of the data, so a wrong
        // count in the group does no harm.
        icons.push_back(icon_of(entry, image->bytes));
    }
    return true;
}

void read_version(const fs::path& file, const image_resource& version, program_identity& identity,
                  std::vector<std::string>& warnings) {
    std::vector<std::string> notes;
    std::string reason;
    // On failure this leaves identity.version with its defaults, not half filled.
    identity.has_version = read_version_information(version.bytes, identity.version, notes, reason);
    if (!identity.has_version) {
        warnings.push_back(describe_failure(file, "its version information " + reason + "; it is not copied"));
    }
    // Runs after a failure too: a string can be noted before the walk meets the block that is cut
    // short, and then both warnings appear.
    for (const std::string& note : notes) {
        warnings.push_back(describe_failure(file, "its version information's " + note + "; that text is not copied"));
    }
}

void read_level(const fs::path& file, const image_resource& manifest, program_identity& identity,
                std::vector<std::string>& warnings) {
    std::string reason;
    if (!read_execution_level(manifest.bytes, identity.level, reason)) {
        // Restores the default, whatever the failed call left in level.
        identity.level = execution_level::as_invoker;
        warnings.push_back(describe_failure(file, "its manifest " + reason +
                                                      "; the execution level it asks for is not copied"));
    }
}

}  // namespace

program_identity read_program_identity(const fs::path& file, std::vector<std::string>& warnings) {
    program_identity identity;
    std::vector<image_resource> resources;
    std::string error;
    // Icons are left out here, since read_group_icons fetches just those the chosen group names.
    const auto copied = [](const resource_key& key) {
        return key.type == resource_type_icon_group || key.type == resource_type_version ||
               (key.type == resource_type_manifest && !key.named &&
                (key.id == process_manifest_id || key.id == isolation_manifest_id));
    };
    // One bad resource among those wanted fails the whole read, so even a second icon group that
    // lies outside the file costs all three parts. The error already names the file.
    if (!read_image_resources(file, copied, resources, error)) {
        warnings.push_back(error + "; its icon, version information and execution level are not copied");
        return identity;
    }
    // From here on each part fails by itself, and the later ones are still read.
    if (const image_resource* group = first_of_type(resources, resource_type_icon_group)) {
        if (!read_group_icons(file, *group, identity.icons, error)) {
            identity.icons.clear();
            warnings.push_back(error + "; its icon is not copied");
        }
    }
    if (const image_resource* version = first_of_type(resources, resource_type_version)) {
        read_version(file, *version, identity, warnings);
    }
    if (const image_resource* manifest = manifest_of(resources)) {
        read_level(file, *manifest, identity, warnings);
    }
    return identity;
}
