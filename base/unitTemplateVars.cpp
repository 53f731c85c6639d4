#include "base/unitTemplateVars.h"

#include "base/unitOptionsList.h"

namespace {

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

}  // namespace

std::string InsertVarsByTemplate(const std::string& Tml, const TOptionsList& Vars, bool EraseVars) {
    std::string result;
    std::size_t pos = 0;
    while (pos < Tml.size()) {
        std::size_t open = Tml.find("{{", pos);
        if (open == std::string::npos) break;
        std::size_t close = Tml.find("}}", open + 2);
        if (close == std::string::npos) break;
        result.append(Tml, pos, open - pos);
        std::string name = Tml.substr(open + 2, close - open - 2);
        if (name.find("|{") != std::string::npos && name.find("}|") != std::string::npos) {
            // The inner text holds no "{{"/"}}" of its own, so each level of
            // nesting shortens it: the recursion ends.
            std::string inner = ReplaceAll(ReplaceAll(name, "|{", "{{"), "}|", "}}");
            result += InsertVarsByTemplate(inner, Vars, true);
        } else {
            result += Vars.Items(name);
        }
        if (!EraseVars) result += "{{" + name + "}}";
        pos = close + 2;
    }
    if (pos < Tml.size()) result.append(Tml, pos, std::string::npos);
    return result;
}
