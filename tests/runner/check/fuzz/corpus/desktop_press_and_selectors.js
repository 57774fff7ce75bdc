b = 1; // desktop test, no facts
app.press('Win+R');
app.press('Ctrl + ALT + del', { times: 2 });
app.waitFor({ url: '/x', css: '#a' });
app.find([]); app.find([['#a']]);
app.drag('#a', '#b');
app.navigate('/'); app.dismissWindows([{ press: 'Alt+Tab' }]);
app['click'];
