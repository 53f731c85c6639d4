/*
 * Builds the expanded text in one left-to-right pass, appending literal stretches and values in
 * turn, and calls itself only for an inner template.
 */
#include "base/unitTemplateVars.h"

#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"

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
            std::string inner = StringReplace(StringReplace(name, "|{", "{{", rfReplaceAll), "}|",
                                              "}}", rfReplaceAll);
            // Passing true keeps inner references out of the value even when the caller wants the
            // outer one kept.
            result += InsertVarsByTemplate(inner, Vars, true);
        } else {
            // The value is appended without being scanned, so a "{{" inside it stays literal.
            result += Vars.Items(name);
        }
        if (!EraseVars) result += "{{" + name + "}}";
        pos = close + 2;
    }
    // Both breaks leave pos before the uncopied text, so "a{{b" comes out whole.
    if (pos < Tml.size()) result.append(Tml, pos, std::string::npos);
    return result;
}
