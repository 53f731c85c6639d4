program StringProcessing;
// Words, reversal, a Caesar shift and a small template fill.

function Reverse(const S: string): string;
var
  I: Integer;
begin
  Result := '';
  for I := Length(S) downto 1 do
    Result := Result + S[I];
end;

function CountWords(const S: string): Integer;
var
  I: Integer;
  InWord: Boolean;
begin
  Result := 0;
  InWord := False;
  for I := 1 to Length(S) do
    if S[I] in ['a'..'z', 'A'..'Z', '0'..'9'] then
    begin
      if not InWord then Inc(Result);
      InWord := True;
    end
    else
      InWord := False;
end;

function Caesar(const S: string; Shift: Integer): string;
var
  I: Integer;
  C: Char;
begin
  Result := S;
  for I := 1 to Length(Result) do
  begin
    C := Result[I];
    if C in ['a'..'z'] then
      Result[I] := Chr(Ord('a') + (Ord(C) - Ord('a') + Shift) mod 26)
    else if C in ['A'..'Z'] then
      Result[I] := Chr(Ord('A') + (Ord(C) - Ord('A') + Shift) mod 26);
  end;
end;

function Fill(const Template, Name, Value: string): string;
var
  P: Integer;
  Key: string;
begin
  Result := Template;
  Key := '{{' + Name + '}}';
  P := Pos(Key, Result);
  while P > 0 do
  begin
    Delete(Result, P, Length(Key));
    Insert(Value, Result, P);
    P := Pos(Key, Result);
  end;
end;

var
  S: string;
begin
  S := 'The quick brown fox, 2 lazy dogs!';
  WriteLn(Reverse(S));
  WriteLn('words: ' + IntToStr(CountWords(S)));
  WriteLn(Caesar(S, 3));
  WriteLn(Caesar(Caesar(S, 3), 23));
  WriteLn(Fill('Hello {{name}}, {{name}} again', 'name', 'Ann'));
  WriteLn(UpperCase(Copy(S, 5, 5)) + '|' + Trim('   padded   ') + '|');
  WriteLn(Format('%s has %d chars', [QuotedStr('abc'), Length('abc')]));
  WriteLn(StringReplace('a-b-c', '-', '+', [rfReplaceAll]));
  WriteLn(IntToHex(255, 4) + ' ' + IntToStr(StrToIntDef('12x', -1)));
end.
