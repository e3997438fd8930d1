-- The suite's harness for the Lua twins (lua5.4 and luajit -joff run the same file), loaded by
-- each benchmark; REPS comes from run.sh (lua -e). A benchmark is a table with benchmark() and
-- verify_result(result); it runs once to be checked, then REPS timed rounds of `iterations` runs,
-- and the best round is printed as the script's harness prints it.
REPS = REPS or 3

-- The bitwise exclusive or, which Lua 5.4 spells ~ and LuaJIT has in its bit library.
if bit then
  bxor = bit.bxor
else
  bxor = load("return function(a, b) return a ~ b end")()
end

local function show(v)
  if type(v) == "boolean" then return v and "1" or "0" end
  if type(v) == "table" then return "object" end
  if v == math.floor(v) then return string.format("%d", v) end
  return string.format("%.2f", v)
end

function run_benchmark(name, bench, iterations)
  local result = bench:benchmark()
  if not bench:verify_result(result) then
    print(name .. ": wrong result " .. show(result))
    return
  end
  local best = -1
  for _ = 1, REPS do
    local start = os.clock()
    for _ = 1, iterations do
      result = bench:benchmark()
      if not bench:verify_result(result) then
        print(name .. ": wrong result " .. show(result))
        return
      end
    end
    local took = math.floor((os.clock() - start) * 1e6 + 0.5)
    if best < 0 or took < best then best = took end
  end
  print(name .. ": result " .. show(result) .. " ok")
  print(string.format("%s: %d iterations, best of %d: %d us", name, iterations, REPS, best))
end

-- The suite's random numbers: & 65535 written as % 65536 (the same on these non-negative values),
-- as LuaJIT has no & operator.
Random = {}
Random.__index = Random
function Random.new()
  return setmetatable({seed = 74755}, Random)
end
function Random:next()
  self.seed = (self.seed * 1309 + 13849) % 65536
  return self.seed
end
