// The page's call: an 80x25 terminal (xterm.js), joined at once to the BBS over
// a WebSocket at /ws of this same server. Bytes both ways as binary messages: the
// server's are UTF-8 for the terminal, the keys typed go as the terminal sends
// them (Enter as CR, the cursor keys as ANSI sequences), encoded as UTF-8.
'use strict';

(() => {
  const kRefused = 4001;  // the server's close code for a refused call; the reason says why
  const kFont = '"DejaVu Mono", monospace';
  // The PC's sixteen colours, as the BBS's terminals showed them.
  const kTheme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };

  const status = document.getElementById('status');
  const again = document.getElementById('again');
  const encoder = new TextEncoder();
  let terminal = null;
  let socket = null;

  function setStatus(text, state) {
    status.textContent = text;
    status.dataset.state = state;
  }

  function call() {
    again.hidden = true;
    terminal.reset();
    setStatus('Connecting\u2026', 'connecting');
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const ws = new WebSocket(scheme + location.host + '/ws', 'vorli');
    ws.binaryType = 'arraybuffer';
    let opened = false;
    ws.onopen = () => {
      opened = true;
      setStatus('Connected', 'connected');
      terminal.focus();
    };
    ws.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) terminal.write(new Uint8Array(event.data));
    };
    ws.onclose = (event) => {
      if (event.code === kRefused) setStatus('Refused: ' + event.reason, 'refused');
      else if (!opened) setStatus('Refused: the BBS did not take the call', 'refused');
      else setStatus('Call ended', 'ended');
      if (socket === ws) socket = null;
      again.hidden = false;
      again.focus();
    };
    socket = ws;
  }

  async function start() {
    // The terminal measures its cells when it opens: the font first.
    try {
      await document.fonts.load('16px ' + kFont);
    } catch (e) {
      // Without it the terminal takes the browser's monospace font.
    }
    terminal = new Terminal({
      cols: 80, rows: 25, scrollback: 0, fontFamily: kFont, fontSize: 16,
      fontWeightBold: 'normal', drawBoldTextInBrightColors: true, cursorBlink: true, theme: kTheme,
    });
    terminal.open(document.getElementById('terminal'));
    terminal.onData((data) => {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
    });
    window.vorli = { terminal };  // for the page's own test, which reads the screen
    again.addEventListener('click', call);
    call();
  }

  start();
})();
