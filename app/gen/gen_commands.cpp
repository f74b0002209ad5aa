// Generates the C++ side of the command list: result records, command
// function declarations and the dispatcher's table.
//
//   gen_commands COMMANDS_DIR OUT_DIR   (every *.json file there, in name order)
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

std::string cpp_field_type(const std::string& t) {
    if (t.size() > 2 && t.ends_with("[]")) return "std::vector<" + cpp_field_type(t.substr(0, t.size() - 2)) + ">";
    if (t.ends_with("?")) return "std::optional<" + cpp_field_type(t.substr(0, t.size() - 1)) + ">";
    if (t == "string") return "std::string";
    if (t == "bool") return "bool";
    if (t == "u64") return "std::uint64_t";
    if (t == "i64") return "std::int64_t";
    if (t == "json") return "nlohmann::json";
    return t;
}

// The member name of a record's key: the key itself, or KEY_ where the key is
// a C++ keyword ("short", "namespace"); the JSON key stays as written.
std::string member_name(const std::string& key) {
    static const std::set<std::string> keywords = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
        "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
        "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
        "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"};
    return keywords.count(key) ? key + "_" : key;
}

std::string field_default(const std::string& t) {
    if (t == "bool") return " = false";
    if (t == "u64" || t == "i64") return " = 0";
    return "";
}

struct ArgType {
    std::string cpp;     // parameter type
    std::string reader;  // args:: reader, empty for supplied values
    std::string supplied;
};

ArgType arg_type(const std::string& t) {
    if (t == "text") return {"std::string", "text", ""};
    if (t == "text?") return {"std::optional<std::string>", "optional_text", ""};
    if (t == "flag") return {"bool", "flag", ""};
    if (t == "whole") return {"std::uint64_t", "whole", ""};
    if (t == "whole?") return {"std::optional<std::uint64_t>", "optional_whole", ""};
    if (t == "text list") return {"std::vector<std::string>", "text_list", ""};
    if (t == "number list") return {"std::vector<std::uint64_t>", "number_list", ""};
    if (t == "FinishedDto list") return {"std::vector<FinishedDto>", "finished_list", ""};
    if (t == "RewriteStepInput list") return {"std::vector<RewriteStepInput>", "rewrite_step_list", ""};
    if (t == "object") return {"nlohmann::json", "object", ""};
    if (t == "app") return {"AppHandle&", "", "*ctx.app"};
    if (t == "watched") return {"watch::Watched&", "", "*ctx.watched"};
    throw std::runtime_error("unknown argument type " + t);
}

std::string result_type(const std::string& r) {
    if (r == "null") return "void";
    if (r == "text") return "std::string";
    if (r == "flag") return "bool";
    if (r == "whole") return "std::uint64_t";
    if (r == "text list") return "std::vector<std::string>";
    if (r == "object") return "nlohmann::json";
    if (r == "text or null") return "std::optional<std::string>";
    if (r.starts_with("list of ")) return "std::vector<" + r.substr(8) + ">";
    if (r.ends_with(" or null")) return "std::optional<" + r.substr(0, r.size() - 8) + ">";
    return r;
}

void write_if_changed(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str() == text) return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("could not write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen_commands COMMANDS_DIR OUT_DIR\n";
        return 2;
    }
    try {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(argv[1]))
            if (e.path().extension() == ".json") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        json list = {{"commands", json::array()}, {"records", json::array()}};
        for (const auto& f : files) {
            std::ifstream in(f);
            json part = json::parse(in);
            for (const auto& c : part.value("commands", json::array())) list["commands"].push_back(c);
            for (const auto& r : part.value("records", json::array())) list["records"].push_back(r);
        }
        std::string out_dir = argv[2];
        std::filesystem::create_directories(out_dir + "/velmor_lib");

        // Records.
        std::ostringstream rec;
        rec << "// Generated from app/commands.json. Do not edit.\n#pragma once\n\n"
               "#include <cstdint>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
               "#include <nlohmann/json.hpp>\n\n#include \"velmor_lib/json.hpp\"\n#include \"velmor_lib/custom_records.hpp\"\n\n"
               "namespace velmor_lib {\n\n";
        // Declare all first, so records can refer to each other in any order.
        std::vector<json> generated;
        for (const auto& r : list["records"]) {
            if (r.value("custom", false)) continue;
            generated.push_back(r);
        }
        // Emit in dependency order.
        std::set<std::string> names, done;
        for (const auto& r : generated) names.insert(r["name"].get<std::string>());
        auto base_of = [](std::string t) {
            while (t.ends_with("[]") || t.ends_with("?")) t = t.ends_with("?") ? t.substr(0, t.size() - 1) : t.substr(0, t.size() - 2);
            return t;
        };
        std::vector<json> ordered;
        while (ordered.size() < generated.size()) {
            bool progress = false;
            for (const auto& r : generated) {
                std::string name = r["name"];
                if (done.count(name)) continue;
                bool ready = true;
                for (const auto& f : r["fields"]) {
                    std::string b = base_of(f[1]);
                    if (names.count(b) && !done.count(b) && b != name) ready = false;
                }
                if (ready) {
                    ordered.push_back(r);
                    done.insert(name);
                    progress = true;
                }
            }
            if (!progress) throw std::runtime_error("records refer to each other in a cycle");
        }
        for (const auto& r : ordered) {
            std::string name = r["name"];
            // The writer appends members without looking keys up, so the keys
            // (and the members they name) must be unique.
            std::set<std::string> keys, members;
            for (const auto& f : r["fields"]) {
                std::string k = f[0];
                // Keys go into the text as they are: they must need no escaping.
                if (k.empty() || k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                                     std::string::npos)
                    throw std::runtime_error("record " + name + ": the key \"" + k + "\" is no plain name");
                if (!keys.insert(k).second) throw std::runtime_error("record " + name + " has the key " + k + " twice");
                if (!members.insert(member_name(k)).second)
                    throw std::runtime_error("record " + name + ": two keys name the member " + member_name(k));
            }
            rec << "struct " << name << " {\n";
            for (const auto& f : r["fields"]) {
                std::string t = f[1];
                rec << "    " << cpp_field_type(t) << " " << member_name(f[0]) << field_default(t) << ";\n";
            }
            // Room for every member first: growing an ordered object copies
            // its members (for a list of rows, the whole list).
            rec << "};\n\ninline void to_json(Json& j, const " << name << "& r) {\n    j = Json::object();\n";
            if (r["fields"].empty()) {
                rec << "    (void)r;\n";
            } else {
                rec << "    auto& o = j.get_ref<Json::object_t&>();\n    o.reserve(" << r["fields"].size() << ");\n";
                for (const auto& f : r["fields"]) {
                    std::string k = f[0];
                    rec << "    o.emplace_back(\"" << k << "\", to_json_value(r." << member_name(k) << "));\n";
                }
            }
            rec << "}\n\n";
            // The direct writer: the same text, appended to one buffer.
            rec << "inline void write_json(JsonOut& out, const " << name << "& r) {\n";
            if (r["fields"].empty()) {
                rec << "    (void)r;\n    out.raw(\"{}\");\n";
            } else {
                char sep = '{';
                for (const auto& f : r["fields"]) {
                    std::string k = f[0];
                    rec << "    out.raw(\"" << sep << "\\\"" << k << "\\\":\");\n";
                    rec << "    write_json(out, r." << member_name(k) << ");\n";
                    sep = ',';
                }
                rec << "    out.raw('}');\n";
            }
            rec << "}\n\n";
            // About the length of that text, so the buffer is made large
            // enough at once.
            std::size_t fixed = 2;
            for (const auto& f : r["fields"]) fixed += f[0].get<std::string>().size() + 4;
            if (!r["fields"].empty()) --fixed;
            rec << "inline std::size_t json_size_hint(const " << name << "& r) {\n    (void)r;\n    return " << fixed;
            for (const auto& f : r["fields"]) rec << " + json_size_hint(r." << member_name(f[0]) << ")";
            rec << ";\n}\n\n";
        }
        rec << "}  // namespace velmor_lib\n";
        write_if_changed(out_dir + "/velmor_lib/records_gen.hpp", rec.str());

        // Declarations.
        std::ostringstream decl;
        decl << "// Generated from app/commands.json. Do not edit.\n#pragma once\n\n"
                "#include <cstdint>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
                "#include \"velmor_core/result.hpp\"\n#include \"velmor_lib/context.hpp\"\n"
                "#include \"velmor_lib/input_records.hpp\"\n#include \"velmor_lib/records_gen.hpp\"\n\n"
                "namespace velmor_lib {\n\n";
        std::set<std::string> seen;
        for (const auto& c : list["commands"]) {
            std::string name = c["name"];
            if (name.size() < 4 || name.size() > 20) throw std::runtime_error("command name length: " + name);
            if (!seen.insert(name).second) throw std::runtime_error("command listed twice: " + name);
            decl << "velmor_core::Result<" << result_type(c["result"]) << ", std::string> " << name << "(";
            bool first = true;
            for (const auto& a : c["args"]) {
                ArgType at = arg_type(a[1]);
                if (!first) decl << ", ";
                first = false;
                decl << at.cpp << " " << member_name(a[0].get<std::string>());
            }
            decl << ");\n";
        }
        decl << "\n}  // namespace velmor_lib\n";
        write_if_changed(out_dir + "/velmor_lib/commands_gen.hpp", decl.str());

        // Dispatcher table.
        std::ostringstream disp;
        disp << "// Generated from app/commands.json. Do not edit.\n"
                "#include \"velmor_lib/commands_gen.hpp\"\n#include \"velmor_lib/dispatch.hpp\"\n"
                "#include \"velmor_lib/args.hpp\"\n\n"
                "namespace velmor_lib {\nnamespace {\n\n";
        std::map<size_t, std::vector<std::string>> by_length;
        for (const auto& c : list["commands"]) {
            std::string name = c["name"];
            by_length[name.size()].push_back(name);
            disp << "Reply run_" << name << "(const nlohmann::json& p, Context& ctx) {\n";
            disp << "    (void)p;\n    (void)ctx;\n";
            int i = 0;
            std::vector<std::string> call;
            for (const auto& a : c["args"]) {
                ArgType at = arg_type(a[1]);
                if (!at.supplied.empty()) {
                    call.push_back(at.supplied);
                    continue;
                }
                disp << "    auto a" << i << " = args::" << at.reader << "(p, \"" << a[0].get<std::string>() << "\", \""
                     << name << "\");\n";
                disp << "    if (!a" << i << ") return failure_reply(a" << i << ".error());\n";
                call.push_back("std::move(*a" + std::to_string(i) + ")");
                ++i;
            }
            disp << "    return encode_reply(velmor_lib::" << name << "(";
            for (size_t k = 0; k < call.size(); ++k) disp << (k ? ", " : "") << call[k];
            disp << "));\n}\n\n";
        }
        disp << "}  // namespace\n\n"
                "std::optional<Reply> dispatch(std::string_view name, const nlohmann::json& payload, Context& ctx) {\n"
                "    (void)payload;\n    (void)ctx;\n    try {\n        switch (name.size()) {\n";
        for (const auto& [len, names] : by_length) {
            disp << "        case " << len << ":\n";
            for (const auto& n : names) disp << "            if (name == \"" << n << "\") return run_" << n << "(payload, ctx);\n";
            disp << "            break;\n";
        }
        disp << "        default:\n            break;\n        }\n"
                "    } catch (const std::exception& e) {\n        return failure_reply(std::string(e.what()));\n"
                "    } catch (...) {\n        return failure_reply(std::string(\"the command failed unexpectedly\"));\n    }\n"
                "    return std::nullopt;\n}\n\n"
                "const std::vector<std::string_view>& command_names() {\n    static const std::vector<std::string_view> names = {\n";
        for (const auto& c : list["commands"]) disp << "        \"" << c["name"].get<std::string>() << "\",\n";
        disp << "    };\n    return names;\n}\n\n}  // namespace velmor_lib\n";
        write_if_changed(out_dir + "/dispatch_gen.cpp", disp.str());
    } catch (const std::exception& e) {
        std::cerr << "gen_commands: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
