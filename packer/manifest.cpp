// Application manifests, read as far as the packer needs them: where the
// root element begins, and the start tags with their attributes. Not an XML
// parser: what lies between the tags is not looked at, and a manifest that
// these reads accept may still be one that Windows refuses.
#include "packer/manifest.h"

#include <algorithm>
#include <cstring>

#include "packer/names.h"

namespace {

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
constexpr char declaration_start[] = "<?xml";
constexpr char declaration_end[] = "?>";
constexpr char comment_start[] = "<!--";
constexpr char comment_end[] = "-->";
constexpr char root_name[] = "assembly";
constexpr char level_element[] = "requestedExecutionLevel";
constexpr char level_attribute[] = "level";
constexpr char as_invoker_attribute[] = "level=\"asInvoker\"";

constexpr std::pair<execution_level, const char*> level_names[] = {
    {execution_level::as_invoker, "asInvoker"},
    {execution_level::highest_available, "highestAvailable"},
    {execution_level::require_administrator, "requireAdministrator"},
};

bool starts_with_at(const std::string& text, std::size_t at, const char* start) {
    return text.compare(at, std::strlen(start), start) == 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skip_spaces(const std::string& text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    return at;
}

// The manifest as text without its byte order mark; false when it is not
// UTF-8.
bool manifest_text(const std::vector<unsigned char>& manifest, std::string& text) {
    text.assign(manifest.begin(), manifest.end());
    if (starts_with_at(text, 0, byte_order_mark)) {
        text.erase(0, std::strlen(byte_order_mark));
    }
    std::u16string ignored;  // only whether it converts matters here
    return utf8_to_utf16(text, ignored);
}

// Moves at past the end mark of what begins there; false when it has none.
bool skip_past(const std::string& text, std::size_t& at, const char* end) {
    const std::size_t found = text.find(end, at);
    if (found == std::string::npos) {
        return false;
    }
    at = found + std::strlen(end);
    return true;
}

// The name that begins at at, up to white space, "/", ">" or "=", and at
// moved past it.
std::string read_name(const std::string& text, std::size_t& at) {
    const std::size_t begin = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != '/' && text[at] != '>' && text[at] != '=') {
        ++at;
    }
    return text.substr(begin, at - begin);
}

// A name without its namespace prefix, which must not be empty where there
// is one.
std::string local_name(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos || colon == 0 ? name : name.substr(colon + 1);
}

// Reads the attributes of the start tag whose name ends at at, and sets
// value to that of the attribute named wanted (in any prefix). False when
// the tag does not end.
bool read_attribute(const std::string& text, std::size_t at, const char* wanted, std::string& value) {
    for (;;) {
        at = skip_spaces(text, at);
        if (at >= text.size()) {
            return false;
        }
        if (text[at] == '>' || text[at] == '/') {
            return true;
        }
        const std::string name = read_name(text, at);
        at = skip_spaces(text, at);
        if (name.empty() || at >= text.size() || text[at] != '=') {
            return false;
        }
        at = skip_spaces(text, at + 1);
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
            return false;
        }
        const std::size_t end = text.find(text[at], at + 1);
        if (end == std::string::npos) {
            return false;
        }
        if (local_name(name) == wanted) {
            value = text.substr(at + 1, end - at - 1);
        }
        at = end + 1;
    }
}

}  // namespace

bool check_manifest(const std::vector<unsigned char>& manifest, std::string& reason) {
    std::string text;
    if (!manifest_text(manifest, text)) {
        reason = "is not an application manifest: it is not UTF-8 text";
        return false;
    }
    std::size_t at = skip_spaces(text, 0);
    if (starts_with_at(text, at, declaration_start) && !skip_past(text, at, declaration_end)) {
        reason = "is not an application manifest: its XML declaration does not end";
        return false;
    }
    for (at = skip_spaces(text, at); starts_with_at(text, at, comment_start); at = skip_spaces(text, at)) {
        if (!skip_past(text, at, comment_end)) {
            reason = "is not an application manifest: a comment does not end";
            return false;
        }
    }
    if (at >= text.size() || text[at] != '<') {
        reason = "is not an application manifest: it holds no XML element";
        return false;
    }
    ++at;
    const std::string name = read_name(text, at);
    if (local_name(name) != root_name || at >= text.size() || text[at] == '=') {
        reason = "is not an application manifest: its root element is not assembly";
        return false;
    }
    return true;
}

bool read_execution_level(const std::vector<unsigned char>& manifest, execution_level& level, std::string& reason) {
    level = execution_level::as_invoker;
    std::string text;
    if (!manifest_text(manifest, text)) {
        reason = "is not UTF-8 text";
        return false;
    }
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
        if (starts_with_at(text, at, comment_start)) {
            if (!skip_past(text, at, comment_end)) {
                break;  // the rest is a comment
            }
            continue;
        }
        ++at;
        if (local_name(read_name(text, at)) != level_element) {
            continue;
        }
        std::string value;
        if (!read_attribute(text, at, level_attribute, value)) {
            reason = "has a requestedExecutionLevel element that does not end";
            return false;
        }
        const auto known = std::find_if(std::begin(level_names), std::end(level_names),
                                        [&value](const auto& named) { return value == named.second; });
        if (known == std::end(level_names)) {
            reason = "asks for the unknown execution level \"" + value + "\"";
            return false;
        }
        level = known->first;
        return true;
    }
    return true;
}

bool ask_for_execution_level(std::vector<unsigned char>& manifest, execution_level level, std::string& reason) {
    std::string text(manifest.begin(), manifest.end());
    const std::size_t at = text.find(as_invoker_attribute);
    if (at == std::string::npos || text.find(as_invoker_attribute, at + 1) != std::string::npos) {
        reason = std::string("does not hold ") + as_invoker_attribute + " exactly once";
        return false;
    }
    const auto named = std::find_if(std::begin(level_names), std::end(level_names),
                                    [level](const auto& entry) { return entry.first == level; });
    text.replace(at, std::strlen(as_invoker_attribute), std::string("level=\"") + named->second + "\"");
    manifest.assign(text.begin(), text.end());
    return true;
}
