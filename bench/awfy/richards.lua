-- Richards: the operating-system task scheduler simulation; tasks hold their step as a closure
-- over the scheduler, and the scheduler calls it through the task.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local function rb_append(packet, queue_head)
  packet.link = nil
  if queue_head == nil then return packet end
  local mouse = queue_head
  local link = mouse.link
  while link ~= nil do
    mouse = link
    link = mouse.link
  end
  mouse.link = packet
  return queue_head
end

local function Packet(link, identity, kind)
  return {link = link, identity = identity, kind = kind, datum = 0, data = {0, 0, 0, 0}}
end

local function TaskState(packet_pending, task_waiting, task_holding)
  return {packet_pending = packet_pending, task_waiting = task_waiting, task_holding = task_holding}
end

local TaskControlBlock = {}
TaskControlBlock.__index = TaskControlBlock

function TaskControlBlock.new(link, identity, priority, initial_work_queue, initial_state, task_fn, private_data)
  return setmetatable({
    link = link, identity = identity, priority = priority, input = initial_work_queue,
    packet_pending = initial_state.packet_pending, task_waiting = initial_state.task_waiting,
    task_holding = initial_state.task_holding, handle = private_data, task_fn = task_fn,
  }, TaskControlBlock)
end

function TaskControlBlock:is_task_holding_or_waiting()
  return self.task_holding or (not self.packet_pending and self.task_waiting)
end

function TaskControlBlock:is_waiting_with_packet()
  return self.packet_pending and self.task_waiting and not self.task_holding
end

function TaskControlBlock:add_input_and_check_priority(packet, old_task)
  if self.input == nil then
    self.input = packet
    self.packet_pending = true
    if self.priority > old_task.priority then return self end
  else
    self.input = rb_append(packet, self.input)
  end
  return old_task
end

function TaskControlBlock:run_task()
  local message
  if self:is_waiting_with_packet() then
    message = self.input
    self.input = message.link
    if self.input == nil then
      self.packet_pending = false
      self.task_waiting = false
      self.task_holding = false
    else
      self.packet_pending = true
      self.task_waiting = false
      self.task_holding = false
    end
  else
    message = nil
  end
  return self.task_fn(message, self.handle)
end

local Scheduler = {}
Scheduler.__index = Scheduler

function Scheduler.new()
  return setmetatable({task_list = nil, current_task = nil, current_task_identity = 0, task_table = {},
                       queue_packet_count = 0, hold_count = 0}, Scheduler)
end

function Scheduler:create_task(identity, priority, work, state, task_fn, data)
  local t = TaskControlBlock.new(self.task_list, identity, priority, work, state, task_fn, data)
  self.task_list = t
  self.task_table[identity + 1] = t
end

function Scheduler:add_device_task(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, function(work, data)
    local function_work = work
    if function_work == nil then
      function_work = data.pending
      if function_work == nil then return self:mark_waiting() end
      data.pending = nil
      return self:queue_packet(function_work)
    end
    data.pending = function_work
    return self:hold_self()
  end, {pending = nil})
end

function Scheduler:add_handler_task(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, function(work, data)
    if work ~= nil then
      if work.kind == 1 then data.work_in = rb_append(work, data.work_in)
      else data.device_in = rb_append(work, data.device_in) end
    end
    local work_packet = data.work_in
    if work_packet == nil then return self:mark_waiting() end
    local count = work_packet.datum
    if count >= 4 then
      data.work_in = work_packet.link
      return self:queue_packet(work_packet)
    end
    local device_packet = data.device_in
    if device_packet == nil then return self:mark_waiting() end
    data.device_in = device_packet.link
    device_packet.datum = work_packet.data[count + 1]
    work_packet.datum = count + 1
    return self:queue_packet(device_packet)
  end, {work_in = nil, device_in = nil})
end

function Scheduler:add_idle_task(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, function(work, data)
    data.count = data.count - 1
    if data.count == 0 then return self:hold_self() end
    if data.control % 2 == 0 then
      data.control = math.floor(data.control / 2)
      return self:release(4)
    end
    data.control = bxor(math.floor(data.control / 2), 53256)
    return self:release(5)
  end, {control = 1, count = 10000})
end

function Scheduler:add_worker_task(identity, priority, work_packet, state)
  self:create_task(identity, priority, work_packet, state, function(work, data)
    if work == nil then return self:mark_waiting() end
    data.destination = data.destination == 2 and 3 or 2
    work.identity = data.destination
    work.datum = 0
    for i = 1, 4 do
      data.count = data.count + 1
      if data.count > 26 then data.count = 1 end
      work.data[i] = 65 + data.count - 1
    end
    return self:queue_packet(work)
  end, {destination = 2, count = 0})
end

function Scheduler:find_task(identity)
  local t = self.task_table[identity + 1]
  if t == nil then error("findTask failed") end
  return t
end

function Scheduler:hold_self()
  self.hold_count = self.hold_count + 1
  self.current_task.task_holding = true
  return self.current_task.link
end

function Scheduler:queue_packet(packet)
  local t = self:find_task(packet.identity)
  if t == nil then return nil end
  self.queue_packet_count = self.queue_packet_count + 1
  packet.link = nil
  packet.identity = self.current_task_identity
  return t:add_input_and_check_priority(packet, self.current_task)
end

function Scheduler:release(identity)
  local t = self:find_task(identity)
  if t == nil then return nil end
  t.task_holding = false
  if t.priority > self.current_task.priority then return t end
  return self.current_task
end

function Scheduler:mark_waiting()
  self.current_task.task_waiting = true
  return self.current_task
end

function Scheduler:schedule()
  self.current_task = self.task_list
  while self.current_task ~= nil do
    if self.current_task:is_task_holding_or_waiting() then
      self.current_task = self.current_task.link
    else
      self.current_task_identity = self.current_task.identity
      self.current_task = self.current_task:run_task()
    end
  end
end

function Scheduler:start()
  self:add_idle_task(0, 1, nil, TaskState(false, false, false))
  local work_q = Packet(nil, 1, 1)
  work_q = Packet(work_q, 1, 1)
  self:add_worker_task(1, 1000, work_q, TaskState(true, true, false))
  work_q = Packet(nil, 4, 0)
  work_q = Packet(work_q, 4, 0)
  work_q = Packet(work_q, 4, 0)
  self:add_handler_task(2, 2000, work_q, TaskState(true, true, false))
  work_q = Packet(nil, 5, 0)
  work_q = Packet(work_q, 5, 0)
  work_q = Packet(work_q, 5, 0)
  self:add_handler_task(3, 3000, work_q, TaskState(true, true, false))
  self:add_device_task(4, 4000, nil, TaskState(false, true, false))
  self:add_device_task(5, 5000, nil, TaskState(false, true, false))
  self:schedule()
  return self.queue_packet_count == 23246 and self.hold_count == 9297
end

local Richards = {}
Richards.__index = Richards

function Richards:benchmark() return Scheduler.new():start() end
function Richards:verify_result(result) return result end

run_benchmark("Richards", setmetatable({}, Richards), 10)
