-- CD: collision detection between 10 aircraft over 200 frames (390 collisions; 100 give 4305, as
-- published): motions drawn into a voxel map (a red-black tree keyed by 2-D vectors), then each
-- voxel's motions intersected pairwise. The tree's removal is left out: no aircraft ever leaves.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local MIN_X, MIN_Y, MAX_X, MAX_Y, MIN_Z, MAX_Z = 0, 0, 1000, 1000, 0, 10
local PROXIMITY_RADIUS = 1
local GOOD_VOXEL_SIZE = PROXIMITY_RADIUS * 2

local function class()
  local c = {}
  c.__index = c
  return c
end

local function compare_numbers(a, b)
  if a == b then return 0 end
  if a < b then return -1 end
  if a > b then return 1 end
  if a == a then return 1 end
  return -1
end

local function truncate(v)
  if v < 0 then return math.ceil(v) end
  return math.floor(v)
end

local Vector2D = class()
function Vector2D.new(x, y) return setmetatable({x = x, y = y}, Vector2D) end
function Vector2D:plus(that) return Vector2D.new(self.x + that.x, self.y + that.y) end
function Vector2D:minus(that) return Vector2D.new(self.x - that.x, self.y - that.y) end
function Vector2D:compare_to(that)
  local result = compare_numbers(self.x, that.x)
  if result ~= 0 then return result end
  return compare_numbers(self.y, that.y)
end

local Vector3D = class()
function Vector3D.new(x, y, z) return setmetatable({x = x, y = y, z = z}, Vector3D) end
function Vector3D:plus(that) return Vector3D.new(self.x + that.x, self.y + that.y, self.z + that.z) end
function Vector3D:minus(that) return Vector3D.new(self.x - that.x, self.y - that.y, self.z - that.z) end
function Vector3D:dot(that) return self.x * that.x + self.y * that.y + self.z * that.z end
function Vector3D:squared_magnitude() return self:dot(self) end
function Vector3D:magnitude() return math.sqrt(self:squared_magnitude()) end
function Vector3D:times(amount) return Vector3D.new(self.x * amount, self.y * amount, self.z * amount) end

local HORIZONTAL = Vector2D.new(GOOD_VOXEL_SIZE, 0)
local VERTICAL = Vector2D.new(0, GOOD_VOXEL_SIZE)

local CallSign = class()
function CallSign.new(value) return setmetatable({value = value}, CallSign) end
function CallSign:compare_to(that)
  if self.value == that.value then return 0 end
  if self.value < that.value then return -1 end
  return 1
end

local function rb_tree_minimum(x)
  local node = x
  while node.left ~= nil do node = node.left end
  return node
end

-- Red-black tree nodes: colour 0 red, 1 black.
local RbNode = class()
function RbNode.new(key, value)
  return setmetatable({key = key, value = value, left = nil, right = nil, parent = nil, color = 0}, RbNode)
end
function RbNode:successor()
  local node = self
  if node.right ~= nil then return rb_tree_minimum(node.right) end
  local up = node.parent
  while up ~= nil and node == up.right do
    node = up
    up = up.parent
  end
  return up
end

local RedBlackTree = class()
function RedBlackTree.new() return setmetatable({root = nil}, RedBlackTree) end

-- The old value of the key, or nil when the key is new.
function RedBlackTree:put(key, value)
  local up = nil
  local node = self.root
  while node ~= nil do
    up = node
    local comparison = key:compare_to(node.key)
    if comparison < 0 then
      node = node.left
    elseif comparison > 0 then
      node = node.right
    else
      local old_value = node.value
      node.value = value
      return old_value
    end
  end
  local z = RbNode.new(key, value)
  z.parent = up
  if up == nil then self.root = z
  elseif key:compare_to(up.key) < 0 then up.left = z
  else up.right = z end

  node = z
  while node ~= self.root and node.parent.color == 0 do
    if node.parent == node.parent.parent.left then
      local uncle = node.parent.parent.right
      if uncle ~= nil and uncle.color == 0 then
        node.parent.color = 1
        uncle.color = 1
        node.parent.parent.color = 0
        node = node.parent.parent
      else
        if node == node.parent.right then
          node = node.parent
          self:left_rotate(node)
        end
        node.parent.color = 1
        node.parent.parent.color = 0
        self:right_rotate(node.parent.parent)
      end
    else
      local uncle = node.parent.parent.left
      if uncle ~= nil and uncle.color == 0 then
        node.parent.color = 1
        uncle.color = 1
        node.parent.parent.color = 0
        node = node.parent.parent
      else
        if node == node.parent.left then
          node = node.parent
          self:right_rotate(node)
        end
        node.parent.color = 1
        node.parent.parent.color = 0
        self:left_rotate(node.parent.parent)
      end
    end
  end
  self.root.color = 1
  return nil
end

function RedBlackTree:get(key)
  local current = self.root
  while current ~= nil do
    local comparison = key:compare_to(current.key)
    if comparison == 0 then return current.value end
    if comparison < 0 then current = current.left
    else current = current.right end
  end
  return nil
end

function RedBlackTree:left_rotate(x)
  local child = x.right
  x.right = child.left
  if child.left ~= nil then child.left.parent = x end
  child.parent = x.parent
  if x.parent == nil then self.root = child
  elseif x == x.parent.left then x.parent.left = child
  else x.parent.right = child end
  child.left = x
  x.parent = child
end

function RedBlackTree:right_rotate(y)
  local child = y.left
  y.left = child.right
  if child.right ~= nil then child.right.parent = y end
  child.parent = y.parent
  if y.parent == nil then self.root = child
  elseif y == y.parent.left then y.parent.left = child
  else y.parent.right = child end
  child.right = y
  y.parent = child
end

-- The nodes in key order.
function RedBlackTree:first()
  if self.root == nil then return nil end
  return rb_tree_minimum(self.root)
end

local function Aircraft(callsign, position) return {callsign = callsign, position = position} end
local function Collision(aircraft_a, aircraft_b, position)
  return {aircraft_a = aircraft_a, aircraft_b = aircraft_b, position = position}
end

local Motion = class()
function Motion.new(callsign, pos_one, pos_two)
  return setmetatable({callsign = callsign, pos_one = pos_one, pos_two = pos_two}, Motion)
end
function Motion:delta() return self.pos_two:minus(self.pos_one) end
function Motion:find_intersection(that)
  local init1 = self.pos_one
  local init2 = that.pos_one
  local vec1 = self:delta()
  local vec2 = that:delta()
  local radius = PROXIMITY_RADIUS
  local a = vec2:minus(vec1):squared_magnitude()
  if a ~= 0 then
    local b = 2 * init1:minus(init2):dot(vec1:minus(vec2))
    local c = -radius * radius + init2:minus(init1):squared_magnitude()
    local discr = b * b - 4 * a * c
    if discr < 0 then return nil end
    local v1 = (-b - math.sqrt(discr)) / (2 * a)
    local v2 = (-b + math.sqrt(discr)) / (2 * a)
    if v1 <= v2 and ((v1 <= 1 and 1 <= v2) or (v1 <= 0 and 0 <= v2) or (0 <= v1 and v2 <= 1)) then
      local v = v1 <= 0 and 0 or v1
      local result1 = init1:plus(vec1:times(v))
      local result2 = init2:plus(vec2:times(v))
      local result = result1:plus(result2):times(0.5)
      if result.x >= MIN_X and result.x <= MAX_X and result.y >= MIN_Y and result.y <= MAX_Y and
          result.z >= MIN_Z and result.z <= MAX_Z then
        return result
      end
    end
    return nil
  end
  local dist = init2:minus(init1):magnitude()
  if dist <= radius then return init1:plus(init2):times(0.5) end
  return nil
end

local CollisionDetector = class()
function CollisionDetector.new() return setmetatable({state = RedBlackTree.new()}, CollisionDetector) end

function CollisionDetector:handle_new_frame(frame)
  local motions = {}
  local seen = RedBlackTree.new()
  for i = 1, #frame do
    local aircraft = frame[i]
    local old_position = self.state:put(aircraft.callsign, aircraft.position)
    local new_position = aircraft.position
    seen:put(aircraft.callsign, true)
    if old_position == nil then old_position = new_position end
    motions[#motions + 1] = Motion.new(aircraft.callsign, old_position, new_position)
  end
  -- Aircraft that left: none do in this simulation, but the walk is the detector's.
  local to_remove = {}
  local node = self.state:first()
  while node ~= nil do
    if seen:get(node.key) == nil then to_remove[#to_remove + 1] = node.key end
    node = node:successor()
  end
  if #to_remove > 0 then error("aircraft left the simulation") end

  local all_reduced = self:reduce_collision_set(motions)
  local collisions = {}
  for r = 1, #all_reduced do
    local reduced = all_reduced[r]
    for i = 1, #reduced do
      local motion1 = reduced[i]
      for j = i + 1, #reduced do
        local motion2 = reduced[j]
        local collision = motion1:find_intersection(motion2)
        if collision ~= nil then
          collisions[#collisions + 1] = Collision(motion1.callsign, motion2.callsign, collision)
        end
      end
    end
  end
  return collisions
end

function CollisionDetector:is_in_voxel(voxel, motion)
  if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y then return false end
  local init = motion.pos_one
  local fin = motion.pos_two
  local v_s = GOOD_VOXEL_SIZE
  local r = PROXIMITY_RADIUS / 2
  local v_x = voxel.x
  local x0 = init.x
  local xv = fin.x - init.x
  local v_y = voxel.y
  local y0 = init.y
  local yv = fin.y - init.y
  local low_x = (v_x - r - x0) / xv
  local high_x = (v_x + v_s + r - x0) / xv
  if xv < 0 then low_x, high_x = high_x, low_x end
  local low_y = (v_y - r - y0) / yv
  local high_y = (v_y + v_s + r - y0) / yv
  if yv < 0 then low_y, high_y = high_y, low_y end
  return ((xv == 0 and v_x <= x0 + r and x0 - r <= v_x + v_s) or (low_x <= 1 and 1 <= high_x) or
          (low_x <= 0 and 0 <= high_x) or (0 <= low_x and high_x <= 1)) and
         ((yv == 0 and v_y <= y0 + r and y0 - r <= v_y + v_s) or (low_y <= 1 and 1 <= high_y) or
          (low_y <= 0 and 0 <= high_y) or (0 <= low_y and high_y <= 1)) and
         (xv == 0 or yv == 0 or (low_y <= high_x and high_x <= high_y) or (low_y <= low_x and low_x <= high_y) or
          (low_x <= low_y and high_y <= high_x))
end

function CollisionDetector:put_into_map(voxel_map, voxel, motion)
  local array = voxel_map:get(voxel)
  if array == nil then
    array = {}
    voxel_map:put(voxel, array)
  end
  array[#array + 1] = motion
end

function CollisionDetector:recurse(voxel_map, seen, next_voxel, motion)
  if not self:is_in_voxel(next_voxel, motion) then return end
  if seen:put(next_voxel, true) ~= nil then return end
  self:put_into_map(voxel_map, next_voxel, motion)
  self:recurse(voxel_map, seen, next_voxel:minus(HORIZONTAL), motion)
  self:recurse(voxel_map, seen, next_voxel:plus(HORIZONTAL), motion)
  self:recurse(voxel_map, seen, next_voxel:minus(VERTICAL), motion)
  self:recurse(voxel_map, seen, next_voxel:plus(VERTICAL), motion)
  self:recurse(voxel_map, seen, next_voxel:minus(HORIZONTAL):minus(VERTICAL), motion)
  self:recurse(voxel_map, seen, next_voxel:minus(HORIZONTAL):plus(VERTICAL), motion)
  self:recurse(voxel_map, seen, next_voxel:plus(HORIZONTAL):minus(VERTICAL), motion)
  self:recurse(voxel_map, seen, next_voxel:plus(HORIZONTAL):plus(VERTICAL), motion)
end

function CollisionDetector:reduce_collision_set(motions)
  local voxel_map = RedBlackTree.new()
  for i = 1, #motions do
    local seen = RedBlackTree.new()
    self:recurse(voxel_map, seen, self:voxel_hash(motions[i].pos_one), motions[i])
  end
  local result = {}
  local node = voxel_map:first()
  while node ~= nil do
    if #node.value > 1 then result[#result + 1] = node.value end
    node = node:successor()
  end
  return result
end

function CollisionDetector:voxel_hash(position)
  local size = GOOD_VOXEL_SIZE
  local x_div = truncate(position.x / size)
  local y_div = truncate(position.y / size)
  local result = Vector2D.new(size * x_div, size * y_div)
  if position.x < 0 then result.x = result.x - size end
  if position.y < 0 then result.y = result.y - size end
  return result
end

local Simulator = class()
function Simulator.new(num_aircraft)
  local aircraft = {}
  for i = 0, num_aircraft - 1 do aircraft[#aircraft + 1] = CallSign.new(i) end
  return setmetatable({aircraft = aircraft}, Simulator)
end
function Simulator:simulate(time)
  local frame = {}
  local aircraft = self.aircraft
  for i = 0, #aircraft - 1, 2 do
    frame[#frame + 1] = Aircraft(aircraft[i + 1], Vector3D.new(time, math.cos(time) * 2 + i * 3, 10))
    frame[#frame + 1] = Aircraft(aircraft[i + 2], Vector3D.new(time, math.sin(time) * 2 + i * 3, 10))
  end
  return frame
end

local CD = class()
function CD:benchmark()
  local simulator = Simulator.new(10)
  local detector = CollisionDetector.new()
  local actual_collisions = 0
  for i = 0, 199 do
    local time = i / 10
    local collisions = detector:handle_new_frame(simulator:simulate(time))
    actual_collisions = actual_collisions + #collisions
  end
  return actual_collisions
end
function CD:verify_result(result) return result == 390 end

run_benchmark("CD", setmetatable({}, CD), 5)
