{ The checks that span several fields, run once before the fields: the root
  element's spelling, the three file sizes, the release date and the expiry
  block. Expiry details beside
  Has_Expire_Info N are only a warning, and only for the values that say
  something (a count or a date): PAD editors write a default
  Expire_Based_On ("Days") into every file, which says nothing.
  The rule sources know the PAD versions 3.11 and 4.0; a file of another
  version is checked by the 3.11 rules (4.x by the 4.0 rules), and a hint
  says so once. }
var
  Rows: TOptionsList;
  V: TOptionsList;

procedure Issue(Kind: integer; const Field, Text: string);
begin
  Rows.Clear;
  Rows.Items['IssueKind'] := IntToStr(Kind);
  Rows.Items['IssueIcon'] := IntToStr(Kind);
  Rows.Items['FieldName'] := Field;
  Rows.Items['Description'] := Text;
  WriteStream('[Issue]'#13#10 + Rows.Text);
end;

function Val(const Field: string): string;
begin
  Result := Trim(V.Items[Field]);
end;

function AllDigits(const S: string): boolean;
var i: integer;
begin
  Result := S <> '';
  for i := 1 to Length(S) do
    if (S[i] < '0') or (S[i] > '9') then Result := false;
end;

function IsNumber(const S: string): boolean;
var i, dots: integer;
begin
  Result := S <> '';
  dots := 0;
  for i := 1 to Length(S) do
    if S[i] = '.' then dots := dots + 1
    else if (S[i] < '0') or (S[i] > '9') then Result := false;
  if dots > 1 then Result := false;
end;

{ The rounding a stated size allows: one unit of its last decimal place, or
  one per cent of the size, whichever is more. }
function Tolerance(const S: string; Exact: double): double;
var p, i: integer;
begin
  Result := 1;
  p := Pos('.', S);
  if p > 0 then
    for i := p + 1 to Length(S) do Result := Result / 10;
  if Exact / 100 > Result then Result := Exact / 100;
end;

function Near(Stated, Exact: double; const Text: string): boolean;
begin
  Result := Abs(Stated - Exact) <= Tolerance(Text, Exact) + 0.000001;
end;

procedure CheckSizes;
var b, k, m: string; bytes: double;
begin
  b := Val('Program_Info/File_Info/File_Size_Bytes');
  k := Val('Program_Info/File_Info/File_Size_K');
  m := Val('Program_Info/File_Info/File_Size_MB');
  if not AllDigits(b) then exit;
  bytes := StrToFloat(b);
  { Kilobytes are 1024 bytes in PAD; sizes written with 1000 are accepted too. }
  if IsNumber(k) and not Near(StrToFloat(k), bytes / 1024, k) and
     not Near(StrToFloat(k), bytes / 1000, k) then
    Issue(2, 'Program_Info/File_Info/File_Size_K', 'File Size in KB (' + k +
      ') does not match File Size in Bytes (' + b + ').');
  if IsNumber(m) and not Near(StrToFloat(m), bytes / 1048576, m) and
     not Near(StrToFloat(m), bytes / 1000000, m) then
    Issue(2, 'Program_Info/File_Info/File_Size_MB', 'File Size in MB (' + m +
      ') does not match File Size in Bytes (' + b + ').');
end;

{ A date whose three parts are well formed must also exist in the calendar. }
procedure CheckDate(const Prefix, YearF, MonthF, DayF, Name: string);
var y, m, d: string; dt: TDateTime;
begin
  y := Val(Prefix + YearF);
  m := Val(Prefix + MonthF);
  d := Val(Prefix + DayF);
  if not (AllDigits(y) and AllDigits(m) and AllDigits(d)) then exit;
  if (Length(y) <> 4) or (Length(m) <> 2) or (Length(d) <> 2) then exit;
  if (StrToInt(m) < 1) or (StrToInt(m) > 12) or (StrToInt(d) < 1) or (StrToInt(d) > 31) then exit;
  if not TryEncodeDate(StrToInt(y), StrToInt(m), StrToInt(d), dt) then
    Issue(2, Prefix + DayF, 'The ' + Name + ' ' + y + '-' + m + '-' + d + ' is not a real date.');
end;

procedure CheckExpiry;
var has, f: string; i: integer; fields: TStringList;
begin
  has := UpperCase(Val('Program_Info/Expire_Info/Has_Expire_Info'));
  fields := TStringList.Create;
  try
    fields.Add('Expire_Count');
    fields.Add('Expire_Month');
    fields.Add('Expire_Day');
    fields.Add('Expire_Year');
    if has = 'N' then
    begin
      for i := 0 to fields.Count - 1 do
      begin
        f := 'Program_Info/Expire_Info/' + fields[i];
        if Val(f) <> '' then
          Issue(1, f, 'Expire information (' + fields[i] +
            ') is given although Has Expire Info says the program does not expire.');
      end;
    end;
    { Expire_Other_Info describes an expiry in words ("30 days after
      installation"): it states the expiry as well as a count or a date. }
    if (has = 'Y') and (Val('Program_Info/Expire_Info/Expire_Count') = '') and
       (Val('Program_Info/Expire_Info/Expire_Year') = '') then
      if Val('Program_Info/Expire_Info/Expire_Other_Info') = '' then
        Issue(2, 'Program_Info/Expire_Info/Expire_Count',
          'Has Expire Info says the program expires, but neither Expire Count, an expiry date ' +
          'nor Expire Other Info is given.');
  finally
    fields.Free;
  end;
end;

procedure CheckVersion;
var v, used: string;
begin
  v := Val('MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION');
  if (v = '') or (v = '3.11') or (Copy(v, 1, 1) = '4') then exit;
  used := '3.11';
  Issue(0, 'MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION', 'The file declares PAD version ' + v +
    ', whose rules Check PAD does not have; it was checked by the rules of PAD ' + used + '.');
end;

{ A file read with its root element in another letter case (the reader
  names it in intRootElement): a reader that respects case finds nothing. }
procedure CheckRoot;
var r: string;
begin
  r := Val('intRootElement');
  if (r <> '') and (r <> 'XML_DIZ_INFO') then
    Issue(1, 'XML_DIZ_INFO', 'The root element is written as <' + r +
      '>; PAD spells it <XML_DIZ_INFO>, and a reader that respects letter case will not ' +
      'find the file''s fields.');
end;

begin
  TemplateText := '';
  V := VarsList;
  Rows := TOptionsList.Create;
  try
    CheckRoot;
    CheckVersion;
    CheckSizes;
    CheckDate('Program_Info/', 'Program_Release_Year', 'Program_Release_Month',
      'Program_Release_Day', 'release date');
    CheckDate('Program_Info/Expire_Info/', 'Expire_Year', 'Expire_Month', 'Expire_Day',
      'expiry date');
    CheckExpiry;
  finally
    Rows.Free;
  end;
end.
