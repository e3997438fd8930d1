-- Havlak: loop recognition in a control-flow graph of 5,213 blocks (Havlak's algorithm with
-- union-find), run 12 times over the graph; the loops found and the blocks counted (1605, 5213 as
-- published; the runs after the first do not change them, 10 of them here instead of 50).
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local UNVISITED = 2147483647
local MAX_NON_BACK_PREDS = 32 * 1024

local function class()
  local c = {}
  c.__index = c
  return c
end

-- A set of values with their order of insertion: linear membership, the sets here are small.
local IdentitySet = class()
function IdentitySet.new() return setmetatable({items = {}}, IdentitySet) end
function IdentitySet:add(e)
  local items = self.items
  local n = #items
  for i = 1, n do
    if items[i] == e then return end
  end
  items[n + 1] = e
end
function IdentitySet:size() return #self.items end

local BasicBlock = class()
function BasicBlock.new(name) return setmetatable({name = name, in_edges = {}, out_edges = {}}, BasicBlock) end
function BasicBlock:get_num_pred() return #self.in_edges end

-- The blocks by name, from 0; `count` is one past the highest name.
local ControlFlowGraph = class()
function ControlFlowGraph.new()
  return setmetatable({basic_block_map = {}, count = 0, start_node = nil, edge_count = 0}, ControlFlowGraph)
end
function ControlFlowGraph:create_node(name)
  local node = self.basic_block_map[name]
  if node == nil then
    node = BasicBlock.new(name)
    self.basic_block_map[name] = node
    if name >= self.count then self.count = name + 1 end
  end
  if self.count == 1 then self.start_node = node end
  return node
end
function ControlFlowGraph:add_edge(from_name, to_name)
  local from_node = self:create_node(from_name)
  local to_node = self:create_node(to_name)
  from_node.out_edges[#from_node.out_edges + 1] = to_node
  to_node.in_edges[#to_node.in_edges + 1] = from_node
  self.edge_count = self.edge_count + 1
end
function ControlFlowGraph:get_num_nodes() return self.count end

local SimpleLoop = class()
function SimpleLoop.new(bb, is_reducible)
  local loop = setmetatable({is_reducible = is_reducible, parent = nil, is_root = false, nesting_level = 0,
                             depth_level = 0, basic_blocks = IdentitySet.new(), children = IdentitySet.new(),
                             header = bb, counter = 0}, SimpleLoop)
  if bb ~= nil then loop.basic_blocks:add(bb) end
  return loop
end
function SimpleLoop:add_basic_block(bb) self.basic_blocks:add(bb) end
function SimpleLoop:set_parent(p)
  self.parent = p
  p.children:add(self)
end
function SimpleLoop:set_nesting_level(level)
  self.nesting_level = level
  if level == 0 then self.is_root = true end
end

local LoopStructureGraph = class()
function LoopStructureGraph.new()
  local g = setmetatable({loop_counter = 0, loops = {}}, LoopStructureGraph)
  g.root = SimpleLoop.new(nil, true)
  g.root:set_nesting_level(0)
  g.root.counter = g.loop_counter
  g.loop_counter = g.loop_counter + 1
  g.loops[#g.loops + 1] = g.root
  return g
end
function LoopStructureGraph:create_new_loop(bb, is_reducible)
  local loop = SimpleLoop.new(bb, is_reducible)
  loop.counter = self.loop_counter
  self.loop_counter = self.loop_counter + 1
  self.loops[#self.loops + 1] = loop
  return loop
end
function LoopStructureGraph:calculate_nesting_level()
  for i = 1, #self.loops do
    local liter = self.loops[i]
    if not liter.is_root and liter.parent == nil then liter:set_parent(self.root) end
  end
  self:calculate_nesting_level_rec(self.root, 0)
end
function LoopStructureGraph:calculate_nesting_level_rec(loop, depth)
  loop.depth_level = depth
  local kids = loop.children.items
  for i = 1, #kids do
    local liter = kids[i]
    self:calculate_nesting_level_rec(liter, depth + 1)
    loop:set_nesting_level(math.max(loop.nesting_level, 1 + liter.nesting_level))
  end
end
function LoopStructureGraph:num_loops() return #self.loops end

local UnionFindNode = class()
function UnionFindNode.new() return setmetatable({parent = nil, bb = nil, dfs_number = 0, loop = nil}, UnionFindNode) end
function UnionFindNode:init_node(block, number)
  self.parent = self
  self.bb = block
  self.dfs_number = number
  self.loop = nil
end
function UnionFindNode:find_set()
  local node_list = {}
  local node = self
  while node ~= node.parent do
    if node.parent ~= node.parent.parent then node_list[#node_list + 1] = node end
    node = node.parent
  end
  for i = 1, #node_list do node_list[i].parent = self.parent end
  return node
end

-- Arrays indexed from 0, as the script's.
local HavlakLoopFinder = class()
function HavlakLoopFinder.new(cfg, lsg)
  return setmetatable({cfg = cfg, lsg = lsg, non_back_preds = {}, back_preds = {}, number = {}, max_size = 0,
                       header = nil, type = nil, last = nil, nodes = nil}, HavlakLoopFinder)
end

function HavlakLoopFinder:is_ancestor(w, v) return w <= v and v <= self.last[w] end

function HavlakLoopFinder:do_dfs(current_node, current)
  self.nodes[current]:init_node(current_node, current)
  self.number[current_node.name] = current
  local last_id = current
  local outer_blocks = current_node.out_edges
  for i = 1, #outer_blocks do
    local target = outer_blocks[i]
    if self.number[target.name] == UNVISITED then last_id = self:do_dfs(target, last_id + 1) end
  end
  self.last[current] = last_id
  return last_id
end

function HavlakLoopFinder:init_all_nodes()
  for i = 0, self.cfg.count - 1 do self.number[i] = UNVISITED end
  self:do_dfs(self.cfg.start_node, 0)
end

function HavlakLoopFinder:identify_edges(size)
  for w = 0, size - 1 do
    self.header[w] = 0
    self.type[w] = "BB_NONHEADER"
    local node_w = self.nodes[w].bb
    if node_w == nil then self.type[w] = "BB_DEAD"
    else self:process_edges(node_w, w) end
  end
end

function HavlakLoopFinder:process_edges(node_w, w)
  if node_w:get_num_pred() > 0 then
    local ins = node_w.in_edges
    for i = 1, #ins do
      local v = self.number[ins[i].name]
      if v ~= UNVISITED then
        if self:is_ancestor(w, v) then
          local preds = self.back_preds[w]
          preds[#preds + 1] = v
        else
          self.non_back_preds[w]:add(v)
        end
      end
    end
  end
end

function HavlakLoopFinder:find_loops()
  if self.cfg.start_node == nil then return end
  local size = self.cfg:get_num_nodes()
  self.non_back_preds = {}
  self.back_preds = {}
  self.number = {}
  if size > self.max_size then
    self.header = {}
    self.type = {}
    self.last = {}
    self.nodes = {}
    self.max_size = size
  end
  for i = 0, size - 1 do
    self.non_back_preds[i] = IdentitySet.new()
    self.back_preds[i] = {}
    self.nodes[i] = UnionFindNode.new()
  end
  self:init_all_nodes()
  self:identify_edges(size)
  self.header[0] = 0

  for w = size - 1, 0, -1 do
    local node_pool = {}
    local node_w = self.nodes[w].bb
    if node_w ~= nil then
      self:step_d(w, node_pool)
      local work_list = {}
      for i = 1, #node_pool do work_list[#work_list + 1] = node_pool[i] end
      if #node_pool ~= 0 then self.type[w] = "BB_REDUCIBLE" end
      local work_first = 1
      while work_first <= #work_list do
        local x_node = work_list[work_first]
        work_first = work_first + 1
        if self.non_back_preds[x_node.dfs_number]:size() > MAX_NON_BACK_PREDS then return end
        self:step_e_process_non_back_preds(w, node_pool, work_list, x_node)
      end
      if #node_pool > 0 or self.type[w] == "BB_SELF" then
        local loop = self.lsg:create_new_loop(node_w, self.type[w] ~= "BB_IRREDUCIBLE")
        self:set_loop_attributes(w, node_pool, loop)
      end
    end
  end
end

function HavlakLoopFinder:step_e_process_non_back_preds(w, node_pool, work_list, x_node)
  local preds = self.non_back_preds[x_node.dfs_number].items
  for i = 1, #preds do
    local ydash = self.nodes[preds[i]]:find_set()
    if not self:is_ancestor(w, ydash.dfs_number) then
      self.type[w] = "BB_IRREDUCIBLE"
      self.non_back_preds[w]:add(ydash.dfs_number)
    elseif ydash.dfs_number ~= w then
      local known = false
      for k = 1, #node_pool do
        if node_pool[k] == ydash then
          known = true
          break
        end
      end
      if not known then
        work_list[#work_list + 1] = ydash
        node_pool[#node_pool + 1] = ydash
      end
    end
  end
end

function HavlakLoopFinder:set_loop_attributes(w, node_pool, loop)
  self.nodes[w].loop = loop
  for i = 1, #node_pool do
    local node = node_pool[i]
    node.parent = self.nodes[w]
    if node.loop ~= nil then node.loop:set_parent(loop)
    else loop:add_basic_block(node.bb) end
  end
end

function HavlakLoopFinder:step_d(w, node_pool)
  local preds = self.back_preds[w]
  for i = 1, #preds do
    local v = preds[i]
    if v ~= w then node_pool[#node_pool + 1] = self.nodes[v]:find_set()
    else self.type[w] = "BB_SELF" end
  end
end

local LoopTesterApp = class()
function LoopTesterApp.new()
  local app = setmetatable({cfg = ControlFlowGraph.new(), lsg = LoopStructureGraph.new()}, LoopTesterApp)
  app.cfg:create_node(0)
  return app
end
function LoopTesterApp:build_diamond(start)
  local bb0 = start
  self.cfg:add_edge(bb0, bb0 + 1)
  self.cfg:add_edge(bb0, bb0 + 2)
  self.cfg:add_edge(bb0 + 1, bb0 + 3)
  self.cfg:add_edge(bb0 + 2, bb0 + 3)
  return bb0 + 3
end
function LoopTesterApp:build_connect(start, end_node) self.cfg:add_edge(start, end_node) end
function LoopTesterApp:build_straight(start, n)
  for i = 0, n - 1 do self:build_connect(start + i, start + i + 1) end
  return start + n
end
function LoopTesterApp:build_base_loop(from)
  local header = self:build_straight(from, 1)
  local diamond1 = self:build_diamond(header)
  local d11 = self:build_straight(diamond1, 1)
  local diamond2 = self:build_diamond(d11)
  local footer = self:build_straight(diamond2, 1)
  self:build_connect(diamond2, d11)
  self:build_connect(diamond1, header)
  self:build_connect(footer, from)
  return self:build_straight(footer, 1)
end
function LoopTesterApp:main(num_dummy_loops, find_loop_iterations, par_loops, ppar_loops, pppar_loops)
  self:construct_simple_cfg()
  self:add_dummy_loops(num_dummy_loops)
  self:construct_cfg(par_loops, ppar_loops, pppar_loops)
  self:find_loops(self.lsg)
  for _ = 1, find_loop_iterations do self:find_loops(LoopStructureGraph.new()) end
  self.lsg:calculate_nesting_level()
  return {self.lsg:num_loops(), self.cfg:get_num_nodes()}
end
function LoopTesterApp:construct_cfg(par_loops, ppar_loops, pppar_loops)
  local n = 2
  for _ = 1, par_loops do
    self.cfg:create_node(n + 1)
    self:build_connect(2, n + 1)
    n = n + 1
    for _ = 1, ppar_loops do
      local top = n
      n = self:build_straight(n, 1)
      for _ = 1, pppar_loops do n = self:build_base_loop(n) end
      local bottom = self:build_straight(n, 1)
      self:build_connect(n, top)
      n = bottom
    end
    self:build_connect(n, 1)
  end
end
function LoopTesterApp:add_dummy_loops(num_dummy_loops)
  for _ = 1, num_dummy_loops do self:find_loops(self.lsg) end
end
function LoopTesterApp:find_loops(loop_structure)
  local finder = HavlakLoopFinder.new(self.cfg, loop_structure)
  finder:find_loops()
end
function LoopTesterApp:construct_simple_cfg()
  self.cfg:create_node(0)
  self:build_base_loop(0)
  self.cfg:create_node(1)
  self.cfg:add_edge(0, 2)
end

local Havlak = class()
function Havlak:benchmark() return LoopTesterApp.new():main(1, 10, 10, 10, 5) end
function Havlak:verify_result(result) return result[1] == 1605 and result[2] == 5213 end

run_benchmark("Havlak", setmetatable({}, Havlak), 1)
