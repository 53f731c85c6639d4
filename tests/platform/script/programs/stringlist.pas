program StringLists;
var
  L, M: TStringList;
  I, Index: Integer;
begin
  L := TStringList.Create;
  M := TStringList.Create;
  try
    L.Add('pear');
    L.Add('apple');
    L.Add('fig');
    L.Insert(1, 'banana');
    WriteLn('count ' + IntToStr(L.Count) + ': ' + L.CommaText);
    L.Sort;
    WriteLn('sorted: ' + L.CommaText);
    WriteLn('index of fig: ' + IntToStr(L.IndexOf('fig')));
    L.Sorted := True;
    if L.Find('banana', Index) then WriteLn('found banana at ' + IntToStr(Index));
    L.Sorted := False;
    L.Delete(0);
    L[0] := 'BANANA';
    for I := 0 to L.Count - 1 do
      WriteLn('  ' + IntToStr(I) + '=' + L.Strings[I]);

    M.Values['host'] := 'example.org';
    M.Values['port'] := '8080';
    M.Add('mode=fast');
    WriteLn(M.Names[2] + ' -> ' + M.Values['mode'] + ', port ' + M.Values['port']);
    M.Values['port'] := '';
    WriteLn('after removing port: ' + IntToStr(M.Count));

    M.Text := 'one'#13#10'two'#13#10'three';
    WriteLn('lines: ' + IntToStr(M.Count) + ' last=' + M[M.Count - 1]);
    M.Delimiter := ';';
    M.StrictDelimiter := True;
    M.DelimitedText := 'a b;c;d';
    WriteLn('delimited: ' + IntToStr(M.Count) + ' first=' + M[0]);
    L.AddStrings(M);
    WriteLn('merged: ' + L.CommaText);
  finally
    L.Free;
    M.Free;
  end;
end.
