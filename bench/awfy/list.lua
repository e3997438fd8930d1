-- List: the Takeuchi-like tail function over linked lists of lengths 15, 10 and 6.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local Element = {}
Element.__index = Element

function Element.new(v) return setmetatable({val = v, next = nil}, Element) end

function Element:length()
  if self.next == nil then return 1 end
  return 1 + self.next:length()
end

local List = {}
List.__index = List

function List:benchmark()
  local result = self:tail(self:make_list(15), self:make_list(10), self:make_list(6))
  return result:length()
end

function List:make_list(length)
  if length == 0 then return nil end
  local e = Element.new(length)
  e.next = self:make_list(length - 1)
  return e
end

function List:is_shorter_than(x_list, y_list)
  local x_tail = x_list
  local y_tail = y_list
  while y_tail ~= nil do
    if x_tail == nil then return true end
    x_tail = x_tail.next
    y_tail = y_tail.next
  end
  return false
end

function List:tail(x_list, y_list, z_list)
  if self:is_shorter_than(y_list, x_list) then
    return self:tail(self:tail(x_list.next, y_list, z_list), self:tail(y_list.next, z_list, x_list),
                     self:tail(z_list.next, x_list, y_list))
  end
  return z_list
end

function List:verify_result(result) return result == 10 end

run_benchmark("List", setmetatable({}, List), 200)
