-- DeltaBlue: the incremental constraint solver, its chain and projection tests over 800
-- variables; constraint classes as metatables that inherit.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local function class(parent)
  local c = {}
  c.__index = c
  if parent then setmetatable(c, {__index = parent}) end
  return c
end

local Strength = class()
function Strength.new(value) return setmetatable({arithmetic_value = value}, Strength) end
function Strength:stronger(s) return self.arithmetic_value < s.arithmetic_value end
function Strength:weaker(s) return self.arithmetic_value > s.arithmetic_value end
function Strength:strongest(s) if s:stronger(self) then return s end return self end
function Strength:weakest(s) if s:weaker(self) then return s end return self end

local REQUIRED = Strength.new(-800)
local PREFERRED = Strength.new(-400)
local STRONG_DEFAULT = Strength.new(-200)
local DEFAULT = Strength.new(0)
local ABSOLUTE_WEAKEST = Strength.new(10000)

-- The suite's growable vector: appended at the end, taken from the front.
local Vector = class()
function Vector.init(v)
  v.storage = {}
  v.first_idx = 0
  v.last_idx = 0
  return v
end
function Vector.new() return Vector.init(setmetatable({}, Vector)) end
function Vector:append(e)
  self.storage[self.last_idx + 1] = e
  self.last_idx = self.last_idx + 1
end
function Vector:is_empty() return self.last_idx == self.first_idx end
function Vector:size() return self.last_idx - self.first_idx end
function Vector:at(i) return self.storage[self.first_idx + i + 1] end
function Vector:remove_first()
  if self.last_idx == self.first_idx then return nil end
  self.first_idx = self.first_idx + 1
  return self.storage[self.first_idx]
end
function Vector:remove(obj)
  local storage = self.storage
  local new_last = self.first_idx
  for i = self.first_idx, self.last_idx - 1 do
    local e = storage[i + 1]
    if e ~= obj then
      storage[new_last + 1] = e
      new_last = new_last + 1
    end
  end
  self.last_idx = new_last
end
-- Stronger constraints first, in their order otherwise.
function Vector:sort_by_strength()
  local storage = self.storage
  for i = self.first_idx + 1, self.last_idx - 1 do
    local c = storage[i + 1]
    local j = i - 1
    while j >= self.first_idx and c.strength:stronger(storage[j + 1].strength) do
      storage[j + 2] = storage[j + 1]
      j = j - 1
    end
    storage[j + 2] = c
  end
end

local function vector_with(e)
  local v = Vector.new()
  v:append(e)
  return v
end

local Plan = class(Vector)
function Plan.new() return Vector.init(setmetatable({}, Plan)) end
function Plan:execute()
  for i = self.first_idx, self.last_idx - 1 do self.storage[i + 1]:execute() end
end

local Variable = class()
function Variable.new()
  return setmetatable({value = 0, constraints = Vector.new(), determined_by = nil, walk_strength = ABSOLUTE_WEAKEST,
                       stay = true, mark = 0}, Variable)
end
function Variable:add_constraint(c) self.constraints:append(c) end
function Variable:remove_constraint(c)
  self.constraints:remove(c)
  if self.determined_by == c then self.determined_by = nil end
end

local function variable_value(v)
  local r = Variable.new()
  r.value = v
  return r
end

local function input_unknown(v, mark)
  return not (v.mark == mark or v.stay or v.determined_by == nil)
end

local AbstractConstraint = class()
function AbstractConstraint:is_input() return false end
function AbstractConstraint:add_constraint(planner)
  self:add_to_graph()
  planner:incremental_add(self)
end
function AbstractConstraint:destroy_constraint(planner)
  if self:is_satisfied() then planner:incremental_remove(self) end
  self:remove_from_graph()
end
function AbstractConstraint:inputs_known(mark) return not self:inputs_has_one_unknown(mark) end
function AbstractConstraint:satisfy(mark, planner)
  self:choose_method(mark)
  if not self:is_satisfied() then
    if self.strength == REQUIRED then error("Could not satisfy a required constraint") end
    return nil
  end
  self:mark_inputs(mark)
  local out = self:get_output()
  local overridden = out.determined_by
  if overridden ~= nil then overridden:mark_unsatisfied() end
  out.determined_by = self
  if not planner:add_propagate(self, mark) then error("Cycle encountered") end
  out.mark = mark
  return overridden
end

local UnaryConstraint = class(AbstractConstraint)
function UnaryConstraint.init(c, v, strength)
  c.strength = strength
  c.output = v
  c.satisfied = false
  return c
end
function UnaryConstraint:add_to_graph()
  self.output:add_constraint(self)
  self.satisfied = false
end
function UnaryConstraint:choose_method(mark)
  self.satisfied = self.output.mark ~= mark and self.strength:stronger(self.output.walk_strength)
end
function UnaryConstraint:is_satisfied() return self.satisfied end
function UnaryConstraint:mark_inputs(mark) end
function UnaryConstraint:get_output() return self.output end
function UnaryConstraint:recalculate()
  self.output.walk_strength = self.strength
  self.output.stay = not self:is_input()
  if self.output.stay then self:execute() end
end
function UnaryConstraint:mark_unsatisfied() self.satisfied = false end
function UnaryConstraint:inputs_has_one_unknown(mark) return false end
function UnaryConstraint:remove_from_graph()
  if self.output ~= nil then self.output:remove_constraint(self) end
  self.satisfied = false
end
function UnaryConstraint:execute() end

local StayConstraint = class(UnaryConstraint)
function StayConstraint.new(v, strength, planner)
  local c = UnaryConstraint.init(setmetatable({}, StayConstraint), v, strength)
  c:add_constraint(planner)
  return c
end

local EditConstraint = class(UnaryConstraint)
function EditConstraint:is_input() return true end
function EditConstraint.new(v, strength, planner)
  local c = UnaryConstraint.init(setmetatable({}, EditConstraint), v, strength)
  c:add_constraint(planner)
  return c
end

-- Directions of a binary constraint: none, forward (v1 to v2), backward.
local BinaryConstraint = class(AbstractConstraint)
function BinaryConstraint.init(c, var1, var2, strength)
  c.strength = strength
  c.v1 = var1
  c.v2 = var2
  c.direction = 0
  return c
end
function BinaryConstraint:choose_method(mark)
  local v1, v2, strength = self.v1, self.v2, self.strength
  if v1.mark == mark then
    if v2.mark ~= mark and strength:stronger(v2.walk_strength) then self.direction = 1
    else self.direction = 0 end
  end
  if v2.mark == mark then
    if v1.mark ~= mark and strength:stronger(v1.walk_strength) then self.direction = 2
    else self.direction = 0 end
  end
  if v1.walk_strength:weaker(v2.walk_strength) then
    if strength:stronger(v1.walk_strength) then self.direction = 2
    else self.direction = 0 end
  else
    if strength:stronger(v2.walk_strength) then self.direction = 1
    else self.direction = 2 end
  end
end
function BinaryConstraint:add_to_graph()
  self.v1:add_constraint(self)
  self.v2:add_constraint(self)
  self.direction = 0
end
function BinaryConstraint:is_satisfied() return self.direction ~= 0 end
function BinaryConstraint:mark_inputs(mark) self:input().mark = mark end
function BinaryConstraint:input() if self.direction == 1 then return self.v1 end return self.v2 end
function BinaryConstraint:get_output() if self.direction == 1 then return self.v2 end return self.v1 end
function BinaryConstraint:recalculate()
  local ihn = self:input()
  local out = self:get_output()
  out.walk_strength = self.strength:weakest(ihn.walk_strength)
  out.stay = ihn.stay
  if out.stay then self:execute() end
end
function BinaryConstraint:mark_unsatisfied() self.direction = 0 end
function BinaryConstraint:inputs_has_one_unknown(mark) return input_unknown(self:input(), mark) end
function BinaryConstraint:remove_from_graph()
  if self.v1 ~= nil then self.v1:remove_constraint(self) end
  if self.v2 ~= nil then self.v2:remove_constraint(self) end
  self.direction = 0
end

local EqualityConstraint = class(BinaryConstraint)
function EqualityConstraint.new(var1, var2, strength, planner)
  local c = BinaryConstraint.init(setmetatable({}, EqualityConstraint), var1, var2, strength)
  c:add_constraint(planner)
  return c
end
function EqualityConstraint:execute()
  if self.direction == 1 then self.v2.value = self.v1.value
  else self.v1.value = self.v2.value end
end

local ScaleConstraint = class(BinaryConstraint)
function ScaleConstraint.new(src, scale, offset, dest, strength, planner)
  local c = BinaryConstraint.init(setmetatable({}, ScaleConstraint), src, dest, strength)
  c.scale = scale
  c.offset = offset
  c:add_constraint(planner)
  return c
end
function ScaleConstraint:add_to_graph()
  self.v1:add_constraint(self)
  self.v2:add_constraint(self)
  self.scale:add_constraint(self)
  self.offset:add_constraint(self)
  self.direction = 0
end
function ScaleConstraint:remove_from_graph()
  if self.v1 ~= nil then self.v1:remove_constraint(self) end
  if self.v2 ~= nil then self.v2:remove_constraint(self) end
  if self.scale ~= nil then self.scale:remove_constraint(self) end
  if self.offset ~= nil then self.offset:remove_constraint(self) end
  self.direction = 0
end
function ScaleConstraint:mark_inputs(mark)
  self:input().mark = mark
  self.scale.mark = mark
  self.offset.mark = mark
end
function ScaleConstraint:execute()
  if self.direction == 1 then self.v2.value = self.v1.value * self.scale.value + self.offset.value
  else self.v1.value = (self.v2.value - self.offset.value) / self.scale.value end
end
function ScaleConstraint:recalculate()
  local ihn = self:input()
  local out = self:get_output()
  out.walk_strength = self.strength:weakest(ihn.walk_strength)
  out.stay = ihn.stay and self.scale.stay and self.offset.stay
  if out.stay then self:execute() end
end

local Planner = class()
function Planner.new() return setmetatable({current_mark = 1}, Planner) end
function Planner:new_mark()
  self.current_mark = self.current_mark + 1
  return self.current_mark
end
function Planner:incremental_add(c)
  local mark = self:new_mark()
  local overridden = c:satisfy(mark, self)
  while overridden ~= nil do overridden = overridden:satisfy(mark, self) end
end
function Planner:incremental_remove(c)
  local out = c:get_output()
  c:mark_unsatisfied()
  c:remove_from_graph()
  local unsatisfied = self:remove_propagate_from(out)
  for i = 0, unsatisfied:size() - 1 do self:incremental_add(unsatisfied:at(i)) end
end
function Planner:extract_plan_from_constraints(constraints)
  local sources = Vector.new()
  for i = 0, constraints:size() - 1 do
    local c = constraints:at(i)
    if c:is_input() and c:is_satisfied() then sources:append(c) end
  end
  return self:make_plan(sources)
end
function Planner:make_plan(sources)
  local mark = self:new_mark()
  local plan = Plan.new()
  local todo = sources
  while not todo:is_empty() do
    local c = todo:remove_first()
    if c:get_output().mark ~= mark and c:inputs_known(mark) then
      plan:append(c)
      c:get_output().mark = mark
      self:add_constraints_consuming_to(c:get_output(), todo)
    end
  end
  return plan
end
function Planner:add_constraints_consuming_to(v, coll)
  local determining = v.determined_by
  local cs = v.constraints
  for i = 0, cs:size() - 1 do
    local c = cs:at(i)
    if c ~= determining and c:is_satisfied() then coll:append(c) end
  end
end
function Planner:add_propagate(c, mark)
  local todo = vector_with(c)
  while not todo:is_empty() do
    local d = todo:remove_first()
    if d:get_output().mark == mark then
      self:incremental_remove(c)
      return false
    end
    d:recalculate()
    self:add_constraints_consuming_to(d:get_output(), todo)
  end
  return true
end
function Planner:change_var(a_var, new_value)
  local edit_c = EditConstraint.new(a_var, PREFERRED, self)
  local plan = self:extract_plan_from_constraints(vector_with(edit_c))
  for _ = 1, 10 do
    a_var.value = new_value
    plan:execute()
  end
  edit_c:destroy_constraint(self)
end
function Planner:remove_propagate_from(out)
  local unsatisfied = Vector.new()
  out.determined_by = nil
  out.walk_strength = ABSOLUTE_WEAKEST
  out.stay = true
  local todo = vector_with(out)
  while not todo:is_empty() do
    local v = todo:remove_first()
    local cs = v.constraints
    for i = 0, cs:size() - 1 do
      local c = cs:at(i)
      if not c:is_satisfied() then unsatisfied:append(c) end
    end
    local determining = v.determined_by
    for i = 0, cs:size() - 1 do
      local c = cs:at(i)
      if c ~= determining and c:is_satisfied() then
        c:recalculate()
        todo:append(c:get_output())
      end
    end
  end
  unsatisfied:sort_by_strength()
  return unsatisfied
end

local function chain_test(n)
  local planner = Planner.new()
  local vars = {}
  for i = 0, n do vars[i] = Variable.new() end
  for i = 0, n - 1 do EqualityConstraint.new(vars[i], vars[i + 1], REQUIRED, planner) end
  StayConstraint.new(vars[n], STRONG_DEFAULT, planner)
  local edit_c = EditConstraint.new(vars[0], PREFERRED, planner)
  local plan = planner:extract_plan_from_constraints(vector_with(edit_c))
  for i = 0, 99 do
    vars[0].value = i
    plan:execute()
    if vars[n].value ~= i then error("Chain test failed") end
  end
  edit_c:destroy_constraint(planner)
end

local function projection_test(n)
  local planner = Planner.new()
  local dests = Vector.new()
  local scale = variable_value(10)
  local offset = variable_value(1000)
  local src, dst
  for i = 0, n - 1 do
    src = variable_value(i)
    dst = variable_value(i)
    dests:append(dst)
    StayConstraint.new(src, DEFAULT, planner)
    ScaleConstraint.new(src, scale, offset, dst, REQUIRED, planner)
  end
  planner:change_var(src, 17)
  if dst.value ~= 1170 then error("Projection test 1 failed") end
  planner:change_var(dst, 1050)
  if src.value ~= 5 then error("Projection test 2 failed") end
  planner:change_var(scale, 5)
  for i = 0, n - 2 do
    if dests:at(i).value ~= i * 5 + 1000 then error("Projection test 3 failed") end
  end
  planner:change_var(offset, 2000)
  for i = 0, n - 2 do
    if dests:at(i).value ~= i * 5 + 2000 then error("Projection test 4 failed") end
  end
end

local DeltaBlue = class()
function DeltaBlue:benchmark()
  chain_test(800)
  projection_test(800)
  return true
end
function DeltaBlue:verify_result(result) return result end

run_benchmark("DeltaBlue", setmetatable({}, DeltaBlue), 5)
