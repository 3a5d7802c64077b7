-- The boot project: shown when the game could not be loaded. It says why
-- (QUILLHAVEN_LOADERRORS, set by the engine) and ends on Escape.
Self.depth = 0

local message = QUILLHAVEN_LOADERRORS or "No game to run."
print(message)

function Self:Activated()
  setInputPorts({"Quit"}, {})
  setOnNewInputSource(function(id)
    if getInputSourceType(id) == INPUT.KEYBOARD then updateMapping(id, {Escape = "Quit"}) end
  end)
  self.text = makeText(openResource("Font", "Sans"), message)
  self.text.size = 20
end

function Self:Update()
  if wasPressed("Quit") then endGame() end
end

function Self:Draw()
  if drawTextAt then drawTextAt(self.text, 24, 300) end
end
