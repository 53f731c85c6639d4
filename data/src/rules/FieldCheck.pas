{ The check every PAD field runs. It reads the field's rules from the
  properties beside it (the "Script" node of the field's definition) and
  prints one issue row per breach. The rules of the file's own PAD version
  apply: MASTER_PAD_VERSION 4.x selects the 4.0 rules, anything else 3.11
  (the profile-wide check says so once for a version of neither). }
var
  Field, Value, Caption, Version, Plain, Unwritable: string;
  Rows: TOptionsList;
  Len, MinLen, MaxLen, Ceiling, At: integer;

const
  { The longest value the PAD standard allows in any field (EULA). A value
    whose bytes alone prove it longer than its field's limit is refused
    before any pattern runs over it: a pasted megabyte must not stall the
    check. }
  LongestPADValue = 20000;

function Prop(const Name: string): string;
begin
  Result := GetNodeValue(Name);
end;

function IsTrue(const Name: string): boolean;
begin
  Result := UpperCase(Trim(Prop(Name))) = 'TRUE';
end;

procedure Issue(Kind: integer; const Text: string);
begin
  Rows.Clear;
  Rows.Items['IssueKind'] := IntToStr(Kind);
  Rows.Items['IssueIcon'] := IntToStr(Kind);
  Rows.Items['FieldName'] := Field;
  Rows.Items['IssueCaption'] := Caption;
  Rows.Items['Description'] := Text;
  WriteStream('[Issue]'#13#10 + Rows.Text);
end;

function StripCR(const S: string): string;
begin
  Result := StringReplace(S, #13, '', [rfReplaceAll]);
end;


function InList(const Item, List: string): boolean;
begin
  Result := Pos('|' + Item + '|', '|' + List + '|') > 0;
end;

{ Every entry of a delimited value must be an allowed one. }
procedure CheckVariants(const Variants, Delim: string);
var rest, part: string; p, kind: integer;
begin
  kind := 2;
  if InList(Version, Prop('PC_VariantsWarnIn')) then kind := 1;
  { A list that is the program's own (PAD sets none for the field): a value
    outside it, and outside the other forms taken, is a hint, never a
    breach of the standard. }
  if IsTrue('PC_VariantsOfProgram') then
  begin
    if not InList(Value, Variants) and not InList(Value, Prop('PC_AcceptedVariants')) then
      Issue(0, Caption + ' "' + Value + '" is not in this program''s list of names; PAD ' +
        'itself sets no list, but check the spelling that download sites will show.');
    exit;
  end;
  if Delim = '' then
  begin
    if not InList(Value, Variants) then
      Issue(kind, Caption + ' has the value "' + Value + '", which is not one of the values PAD allows.');
    exit;
  end;
  rest := Value;
  while rest <> '' do
  begin
    p := Pos(Delim, rest);
    if p > 0 then
    begin
      part := Trim(Copy(rest, 1, p - 1));
      Delete(rest, 1, p);
    end else
    begin
      part := Trim(rest);
      rest := '';
    end;
    if (part <> '') and not InList(part, Variants) then
      Issue(kind, Caption + ' lists "' + part + '", which is not one of the values PAD allows.');
  end;
end;

begin
  TemplateText := '';
  Field := VarsList.Items['intLastNodePath'];
  if Pos('~PADFields~', Field) = 1 then Delete(Field, 1, 11);
  Caption := GetNodeValue('..~ProfileEditor~Caption');
  if Caption = '' then Caption := Field;
  Version := Trim(VarsList.Items['MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION']);
  if Copy(Version, 1, 1) = '4' then Version := '4.0' else Version := '3.11';
  if (Prop('PC_PADVersions') <> '') and not InList(Version, Prop('PC_PADVersions')) then exit;

  Rows := TOptionsList.Create;
  try
    { A reader that respects letter case (as the standard does) does not find
      an element spelled otherwise. }
    At := VarsList.IndexOfName(Field);
    if (At >= 0) and (VarsList.Names[At] <> Field) then
      Issue(1, Caption + ' is written as "' + VarsList.Names[At] + '"; PAD spells it "' + Field +
        '", and a reader that respects letter case will not find it.');
    { The reader numbers a second element of the same name in a block
      ("Program_Name[2]"), in any letter case: PAD has the field once. }
    if VarsList.IndexOfName(Field + '[2]') >= 0 then
      Issue(1, Caption + ' is written more than once; PAD has it once, and readers differ in ' +
        'which they take. This program takes one of them and writes only that one: keep the ' +
        'one you mean and delete the others.');
    Value := VarsList.Items[Field];
    MaxLen := StrToIntDef(Prop('PC_MaxLength'), 0);
    Ceiling := MaxLen;
    if Ceiling <= 0 then Ceiling := LongestPADValue;
    { UTF-8 takes at most four bytes a character, and a line break one more. }
    if Length(Value) > 5 * Ceiling then
    begin
      Issue(2, Caption + ' is far longer than PAD allows (at most ' + IntToStr(Ceiling) +
        ' characters).');
      exit;
    end;
    Plain := StripCR(Value);
    if Trim(Plain) = '' then
    begin
      if IsTrue('PC_Required') or InList(Version, Prop('PC_RequiredIn')) then
        Issue(2, Caption + ' is required but empty.');
      exit;
    end;
    { PAD counts characters: an emoji is one, as a letter is. }
    Len := UTF8Length(Plain);
    MinLen := StrToIntDef(Prop('PC_MinLength'), 0);
    if (MaxLen > 0) and (Len > MaxLen) then
      Issue(2, Caption + ' is ' + IntToStr(Len) + ' characters long; PAD allows at most ' +
        IntToStr(MaxLen) + '.');
    if (MinLen > 0) and (Len < MinLen) then
      Issue(2, Caption + ' is ' + IntToStr(Len) + ' characters long; PAD asks for at least ' +
        IntToStr(MinLen) + '.');
    if not IsTrue('PC_MultiLine') and not IsTrue('PC_LineBreaks') and (Pos(#10, Plain) > 0) then
      Issue(2, Caption + ' must be a single line of text.');
    { Markup in the file (an element inside the value) reaches the value as
      its tags, as markup written with "&lt;" does. }
    if IsTrue('PC_NoHTML') and (Pos('<', Plain) > 0) then
    begin
      if ExecRegExpr('<[/]?[A-Za-z_:][-A-Za-z0-9._:]*[^<>]*>', Plain) then
        Issue(2, Caption + ' holds markup (HTML or XML tags such as "<b>"); the field takes ' +
          'plain text, no HTML.')
      else
        Issue(2, Caption + ' must not contain the character "<" (no HTML).');
    end;
    if not IsTrue('PC_AllowTabs') and (Pos(#9, Plain) > 0) then
      Issue(2, Caption + ' must not contain tab characters.');
    { What XML 1.0 cannot carry (control characters other than tab and line
      breaks, U+FFFE, U+FFFF, surrogates, bytes that are no UTF-8) the export
      drops: the check names the same characters the export would. }
    Unwritable := XMLUnwritableChars(Plain);
    if Unwritable <> '' then
      Issue(2, Caption + ' holds characters that a PAD file cannot carry (' + Unwritable +
        '); the export would drop them.');
    { The reader leaves an entity that the file declares itself as it was
      written: the value holds its name instead of its text. }
    if ExecRegExpr('&[A-Za-z_:][-A-Za-z0-9._:]*;', Plain) then
      Issue(1, Caption + ' holds an entity reference ("&name;") that PAD readers do not ' +
        'expand; write its text instead.');
    if (MaxLen <= 0) and (Len > Ceiling) then
    begin
      Issue(2, Caption + ' is ' + IntToStr(Len) + ' characters long; PAD allows at most ' +
        IntToStr(Ceiling) + '.');
      exit;
    end;
    if Prop('PC_ValueVariants') <> '' then
      CheckVariants(Prop('PC_ValueVariants'), Prop('PC_ValueDelimiter'));
    if (Prop('PC_RegExp') <> '') and not ExecRegExpr(Prop('PC_RegExp'), Plain) then
      Issue(2, Caption + ' is not valid: ' + Prop('PC_RegExpComment') + '.');
  finally
    Rows.Free;
  end;
end.
