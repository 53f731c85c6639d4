program Sorting;
{ Three sorts over the same data; each must give the same order. }
type
  TIntArray = array of Integer;

var
  Data, A: TIntArray;
  I: Integer;

procedure Fill(var Arr: TIntArray);
var
  K, Seed: Integer;
begin
  SetLength(Arr, 20);
  Seed := 7;
  for K := 0 to High(Arr) do
  begin
    Seed := (Seed * 1103 + 12345) mod 1000;
    Arr[K] := Seed;
  end;
end;

function Join(const Arr: TIntArray): string;
var
  K: Integer;
begin
  Result := '';
  for K := 0 to High(Arr) do
  begin
    if K > 0 then Result := Result + ' ';
    Result := Result + IntToStr(Arr[K]);
  end;
end;

procedure BubbleSort(var Arr: TIntArray);
var
  K, J, T: Integer;
  Swapped: Boolean;
begin
  for K := High(Arr) downto 1 do
  begin
    Swapped := False;
    for J := 0 to K - 1 do
      if Arr[J] > Arr[J + 1] then
      begin
        T := Arr[J]; Arr[J] := Arr[J + 1]; Arr[J + 1] := T;
        Swapped := True;
      end;
    if not Swapped then Break;
  end;
end;

procedure QuickSort(var Arr: TIntArray; Lo, Hi: Integer);
var
  L, R, Pivot, T: Integer;
begin
  L := Lo; R := Hi;
  Pivot := Arr[(Lo + Hi) div 2];
  repeat
    while Arr[L] < Pivot do Inc(L);
    while Arr[R] > Pivot do Dec(R);
    if L <= R then
    begin
      T := Arr[L]; Arr[L] := Arr[R]; Arr[R] := T;
      Inc(L); Dec(R);
    end;
  until L > R;
  if Lo < R then QuickSort(Arr, Lo, R);
  if L < Hi then QuickSort(Arr, L, Hi);
end;

procedure InsertionSort(var Arr: TIntArray);
var
  K, J, V: Integer;
begin
  for K := 1 to High(Arr) do
  begin
    V := Arr[K];
    J := K - 1;
    while (J >= 0) and (Arr[J] > V) do
    begin
      Arr[J + 1] := Arr[J];
      Dec(J);
    end;
    Arr[J + 1] := V;
  end;
end;

begin
  Fill(Data);
  WriteLn('input:  ' + Join(Data));
  A := Copy(Data, 0, Length(Data));
  BubbleSort(A);
  WriteLn('bubble: ' + Join(A));
  A := Copy(Data, 0, Length(Data));
  QuickSort(A, 0, High(A));
  WriteLn('quick:  ' + Join(A));
  A := Copy(Data, 0, Length(Data));
  InsertionSort(A);
  WriteLn('insert: ' + Join(A));
  for I := 1 to High(A) do
    if A[I - 1] > A[I] then WriteLn('NOT SORTED');
  WriteLn('input unchanged: ' + Join(Data));
end.
