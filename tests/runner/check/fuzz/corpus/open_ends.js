app.step(`open`
/* unclosed comment