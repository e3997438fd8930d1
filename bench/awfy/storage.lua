-- Storage: a tree of arrays of depth 7, each leaf an array of a random length.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local Storage = {}
Storage.__index = Storage

function Storage:benchmark()
  local random = Random.new()
  self.count = 0
  self:build_tree_depth(7, random)
  return self.count
end

function Storage:build_tree_depth(depth, random)
  self.count = self.count + 1
  if depth == 1 then
    local n = random:next() % 10 + 1
    local leaf = {}
    for i = 1, n do leaf[i] = 0 end
    return leaf
  end
  local arr = {0, 0, 0, 0}
  for i = 1, 4 do arr[i] = self:build_tree_depth(depth - 1, random) end
  return arr
end

function Storage:verify_result(result) return result == 5461 end

run_benchmark("Storage", setmetatable({count = 0}, Storage), 300)
