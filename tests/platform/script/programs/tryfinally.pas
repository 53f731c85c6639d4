program TryFinallyNesting;
var
  Depth: Integer;

procedure Trace(const S: string);
begin
  WriteLn(StringOfChar(' ', Depth * 2) + S);
end;

procedure Level(N: Integer);
begin
  Inc(Depth);
  try
    Trace('enter ' + IntToStr(N));
    if N = 3 then
      raise Exception.Create('failure at level ' + IntToStr(N));
    Level(N + 1);
    Trace('not reached');
  finally
    Trace('leave ' + IntToStr(N));
    Dec(Depth);
  end;
end;

function EarlyExit(Flag: Boolean): string;
begin
  Result := 'start';
  try
    try
      if Flag then Exit;
      Result := 'middle';
    finally
      Result := Result + '+inner';
    end;
  finally
    Result := Result + '+outer';
  end;
  Result := Result + '+end';
end;

var
  I, Count: Integer;
begin
  Depth := 0;
  try
    Level(1);
  except
    on E: Exception do Trace('caught: ' + E.Message);
  end;
  WriteLn(EarlyExit(True));
  WriteLn(EarlyExit(False));

  Count := 0;
  for I := 1 to 5 do
  begin
    try
      if I = 2 then Continue;
      if I = 4 then Break;
      Inc(Count);
    finally
      Trace('loop ' + IntToStr(I) + ' done');
    end;
  end;
  WriteLn('count ' + IntToStr(Count));

  try
    try
      raise Exception.Create('first');
    except
      Trace('handling ' + ExceptionParam);
      raise Exception.Create('second');
    end;
  except
    on E: Exception do Trace('outer got ' + E.Message);
  end;
end.
