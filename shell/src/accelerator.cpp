/*
 * Turns accelerator text into modifier flags plus the toolkit's key name, and judges from that
 * result whether the binding would take typing away from the page. Parsing splits the text at each
 * "+", reads the last piece as the key and the pieces before it as modifiers. The typing test
 * compares toolkit names, so a key added to the name table may need adding to its list too. No
 * state is kept between calls.
 */
#include "velmor_shell/accelerator.hpp"

#include <cctype>
#include <vector>

namespace velmor_shell {

namespace {

// Named keys match with exact case, so "comma" is refused, while a single letter is accepted in
// either case.
std::optional<std::string> key_name(std::string_view k) {
    if (k.size() == 1) {
        // The character functions are undefined for negative values, which a plain char may hold.
        unsigned char c = static_cast<unsigned char>(k[0]);
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        if (std::isdigit(c)) return std::string(1, static_cast<char>(c));
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"Comma", "comma"},   {"Period", "period"},     {"Slash", "slash"},         {"Backslash", "backslash"},
        {"Semicolon", "semicolon"}, {"Quote", "apostrophe"}, {"Minus", "minus"},     {"Equal", "equal"},
        {"Plus", "plus"},     {"Space", "space"},       {"Tab", "Tab"},             {"Enter", "Return"},
        {"Escape", "Escape"}, {"Esc", "Escape"},        {"Backspace", "BackSpace"}, {"Delete", "Delete"},
        {"Home", "Home"},     {"End", "End"},           {"PageUp", "Page_Up"},      {"PageDown", "Page_Down"},
        {"Up", "Up"},         {"Down", "Down"},         {"Left", "Left"},           {"Right", "Right"},
        {"Backquote", "grave"}, {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
    };
    for (const auto& [name, gtk] : kNamed)
        if (name == k) return std::string(gtk);
    // At most two digits get here, so n cannot overflow; "F12" gives 12 and passes, "F25" is
    // refused.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F') {
        int n = 0;
        for (char c : k.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return std::string(k);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // An empty last piece means no key: "Ctrl+" and also "Ctrl++", so the plus key has to be
    // written "Plus".
    if (parts.empty() || parts.back().empty()) return std::nullopt;
    Accelerator a;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto m = parts[i];
        bool* flag = nullptr;
        if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control") flag = &a.ctrl;
        else if (m == "Shift") flag = &a.shift;
        else if (m == "Alt" || m == "Option") flag = &a.alt;
        else if (m == "Super" || m == "Meta") flag = &a.super;
        // Aliases share a flag, so "Ctrl+CmdOrCtrl+N" is refused as a repeat; an empty piece, as
        // in "+N", matches no modifier.
        if (!flag || *flag) return std::nullopt;
        *flag = true;
    }
    auto key = key_name(parts.back());
    if (!key) return std::nullopt;
    a.key = *key;
    return a;
}

// Shift alone doesn't exempt a key: "Shift+Slash" still types, "Ctrl+Slash" does not.
bool types_text(const Accelerator& accel) {
    if (accel.ctrl || accel.alt || accel.super) return false;
    const std::string& k = accel.key;
    if (k.size() == 1) return true;
    // Return, Tab, BackSpace and Delete are listed because they edit text or move between fields.
    static constexpr std::string_view kTyping[] = {"comma",     "period", "slash", "backslash", "semicolon", "apostrophe",
                                                   "minus",     "equal",  "plus",  "space",     "grave",     "bracketleft",
                                                   "bracketright", "Return", "Tab", "BackSpace", "Delete"};
    for (auto t : kTyping)
        if (t == k) return true;
    return false;
}

}  // namespace velmor_shell
