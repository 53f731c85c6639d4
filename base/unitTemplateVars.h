#pragma once
// Expansion of "{{name}}" references in a text from an options list: the
// message table, the error pages and the status page of the server fill
// their texts this way.

#include <string>

class TOptionsList;

// Copies Tml and replaces every "{{name}}" by the value Vars holds for name
// (unescaped; empty when missing). A name holding both "|{" and "}|" is an
// inner template: they become "{{" and "}}" and that text is expanded with the
// same Vars in place of a look-up. With EraseVars false the reference is
// written again after its value. A "{{" without a later "}}" ends the
// expansion: it and everything after it are copied as they stand.
std::string InsertVarsByTemplate(const std::string& Tml, const TOptionsList& Vars, bool EraseVars);
