// The template script the engine benchmarks compile and run.
#pragma once

namespace bench {

// A field rule as the PAD rules are written: read values, test them, print
// an issue row.
inline constexpr const char* kRule =
    "var name, s: string; n: integer;\n"
    "begin\n"
    "  name := VarsList.Items['Program_Info/Program_Name'];\n"
    "  n := Length(name);\n"
    "  if (n = 0) or (n > 20) or not CheckCharsRange(name, 'alphanumeric', ' -') then begin\n"
    "    s := '[' + VarsList.Items['intLastNodePath'] + ']' + #13#10 +\n"
    "      optIssueKind + '=' + IntToStr(ikError) + #13#10 +\n"
    "      optFieldName + '=Program_Info/Program_Name' + #13#10 +\n"
    "      optDescription + '=' + EncodeStr('Name is too long: ' + name) + #13#10;\n"
    "    TemplateText := TemplateText + s;\n"
    "  end;\n"
    "  if not ExecRegExpr('^[A-Z]', name) then WriteStream('lower case');\n"
    "  VarsList.Items['checked'] := GetDomain('http://www.' + name + '.com/', true);\n"
    "end.";

}  // namespace bench
