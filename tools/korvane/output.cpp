// The one place results and failures are printed.
#include "tool.h"

#include <algorithm>
#include <cstdio>

namespace korvane_tool {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Plain form of a list: comma-joined, and "-" when empty; a value that is empty, is "-", or holds
// a blank, control byte, comma, quote or backslash is written as a JSON string so the list reads
// back unambiguously, e.g. a and "b c" give a,"b c".
std::string plainList(const std::vector<std::string>& values) {
    if (values.empty()) return "-";
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        const bool quoted = v.empty() || v == "-" || std::any_of(v.begin(), v.end(), [](char c) {
                                return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"' || c == '\\';
                            });
        out += (i ? "," : "") + (quoted ? jsonString(v) : v);
    }
    return out;
}

namespace {

// Each item's json field is already JSON and is inserted as is; only the keys are escaped here.
template <class Items>
std::string jsonObject(const Items& items) {
    std::string object = "{";
    for (size_t i = 0; i < items.size(); ++i)
        object += (i ? ", " : "") + jsonString(items[i].key) + ": " + items[i].json;
    return object + "}";
}

// Messages of some classes end in a newline of their own.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// Each item carries its key, a plain form and a JSON form; print chooses one form for all items.
void Output::number(const std::string& key, long value) { items.push_back({key, std::to_string(value), std::to_string(value)}); }

void Output::decimal(const std::string& key, const std::string& formatted) { items.push_back({key, formatted, formatted}); }

void Output::text(const std::string& key, const std::string& value) { items.push_back({key, value, jsonString(value)}); }

// The plain form drops one trailing newline so print's own newline is not doubled; the JSON form
// keeps it.
void Output::received(const std::string& key, const std::string& value) {
    const bool ended = !value.empty() && value.back() == '\n';
    items.push_back({key, value.substr(0, value.size() - (ended ? 1 : 0)), jsonString(value)});
}

void Output::texts(const std::string& key, const std::vector<std::string>& values) {
    std::string json = "[";
    for (size_t i = 0; i < values.size(); ++i) json += (i ? ", " : "") + jsonString(values[i]);
    items.push_back({key, plainList(values), json + "]"});
}

// Plain: two hex digits per byte, blank-separated ("0d 0a"); JSON: an array of decimal numbers
// ([13, 10]).
void Output::bytes(const std::string& key, const std::vector<unsigned char>& value) {
    std::string plain, json = "[";
    for (size_t i = 0; i < value.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", value[i]);
        plain += (i ? " " : "") + std::string(hex);
        json += (i ? ", " : "") + std::to_string(value[i]);
    }
    items.push_back({key, plain, json + "]"});
}

// When wasStreamed is set nothing is printed again. Plain output is one value per line without
// keys; JSON is a single object.
void Output::print(bool json) const {
    if (wasStreamed) return;
    if (!json) {
        for (const Item& i : items) std::printf("%s\n", i.plain.c_str());
        return;
    }
    std::printf("%s\n", jsonObject(items).c_str());
}

// Each row becomes one plain line, its values joined by two blanks, and one JSON object in the
// array.
void Output::objects(const std::string& key, const std::vector<Output>& rows) {
    std::string plain, json = "[";
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r) plain += "\n";
        for (size_t i = 0; i < rows[r].items.size(); ++i) plain += (i ? "  " : "") + rows[r].items[i].plain;
        json += (r ? ", " : "") + jsonObject(rows[r].items);
    }
    items.push_back({key, plain, json + "]"});
}

// Builds one stderr line, "korvane NAME: ACTION failed: MESSAGE (CAUSE)"; without a message the
// cause follows the colon, and trimmed drops trailing newlines and blanks from both. The return
// value 1 is the exit status.
int Invocation::failure(const std::string& action, const std::string& message, const std::string& cause) const {
    std::string line = "korvane " + std::string(command.name) + ": " + action + " failed";
    const std::string text = trimmed(message), why = trimmed(cause);
    if (!text.empty()) line += ": " + text;
    if (!why.empty()) line += text.empty() ? ": " + why : " (" + why + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

// Exit status 2 for usage errors keeps them apart from a failed action's 1.
int usageFailure(const std::string& command, const std::string& message) {
    std::string name = command.empty() ? "korvane" : "korvane " + command;
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
    return 2;
}

}  // namespace korvane_tool
