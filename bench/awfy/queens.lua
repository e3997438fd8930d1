-- Queens: eight queens placed by backtracking, ten times.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local Queens = {}
Queens.__index = Queens

local function filled(n, v)
  local t = {}
  for i = 1, n do t[i] = v end
  return t
end

function Queens:benchmark()
  local result = true
  for _ = 1, 10 do result = result and self:queens() end
  return result
end

function Queens:verify_result(result) return result end

function Queens:queens()
  self.free_rows = filled(8, true)
  self.free_maxs = filled(16, true)
  self.free_mins = filled(16, true)
  self.queen_rows = filled(8, -1)
  return self:place_queen(0)
end

function Queens:place_queen(c)
  for r = 0, 7 do
    if self:get_row_column(r, c) then
      self.queen_rows[r + 1] = c
      self:set_row_column(r, c, false)
      if c == 7 then return true end
      if self:place_queen(c + 1) then return true end
      self:set_row_column(r, c, true)
    end
  end
  return false
end

function Queens:get_row_column(r, c)
  return self.free_rows[r + 1] and self.free_maxs[c + r + 1] and self.free_mins[c - r + 8]
end

function Queens:set_row_column(r, c, v)
  self.free_rows[r + 1] = v
  self.free_maxs[c + r + 1] = v
  self.free_mins[c - r + 8] = v
end

run_benchmark("Queens", setmetatable({}, Queens), 300)
